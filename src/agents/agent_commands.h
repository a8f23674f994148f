#pragma once
// The agent-detection command and the JSON form of the detected agents. Commands answer
// Result<OrderedJson> with camelCase keys for the dispatcher to send back.

#include <string>
#include <vector>

#include "agents/agent_detection.h"
#include "common/json.h"
#include "common/result.h"

namespace palimar::agents {

// One agent as an object with the keys id, name, vendor, region, category, installed,
// evidence, command (null when none), instructionFile, supportsHooks, description.
OrderedJson detected_agent_to_json(const DetectedAgent& agent);
// The list as a JSON array, in list order.
OrderedJson detected_agents_value(const std::vector<DetectedAgent>& agents);
// The same array appended to `out` as compact text ("[]" for an empty list).
Status detected_agents_json(const std::vector<DetectedAgent>& agents, std::string& out);

// Command rescan_agents (no arguments): empties the detection and evidence caches,
// detects afresh and answers the array of detected agents. Blocking: the dispatcher runs
// it on its blocking pool. A failure inside detection reaches the caller, whose list
// commands answer an empty array and keep the failure in the crash log.
Result<OrderedJson> rescan_agents(AgentDetection& detection);

}  // namespace palimar::agents
