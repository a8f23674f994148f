/*
 * Turns detected agents into ordered JSON: one object per agent, gathered into an array that is
 * either returned as a value or dumped to text. The rescan command clears the caches before it
 * detects, because detect alone may answer with a list that is still within its keeping period.
 */
#include "agents/agent_commands.h"

namespace palimar::agents {

OrderedJson detected_agent_to_json(const DetectedAgent& a) {
  OrderedJson o = OrderedJson::object();
  o["id"] = a.id;
  o["name"] = a.name;
  o["vendor"] = a.vendor;
  o["region"] = a.region;
  o["category"] = a.category;
  o["installed"] = a.installed;
  o["evidence"] = a.evidence;
  // Both branches are built as OrderedJson to give the conditional one type, and the key stays in
  // the object when there is no command.
  o["command"] = a.command ? OrderedJson(*a.command) : OrderedJson(nullptr);
  o["instructionFile"] = a.instruction_file;
  o["supportsHooks"] = a.supports_hooks;
  o["description"] = a.description;
  return o;
}

OrderedJson detected_agents_value(const std::vector<DetectedAgent>& agents) {
  OrderedJson arr = OrderedJson::array();
  for (const auto& a : agents) arr.push_back(detected_agent_to_json(a));
  return arr;
}

Status detected_agents_json(const std::vector<DetectedAgent>& agents, std::string& out) {
  out += common::dump_json(detected_agents_value(agents));
  return {};
}

Result<OrderedJson> rescan_agents(AgentDetection& detection) {
  detection.invalidate();
  return detected_agents_value(detection.detect());
}

}  // namespace palimar::agents
