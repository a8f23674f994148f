#pragma once
// Which AI coding agents are installed on this machine, and by what evidence. The list
// holds, in this order: one record per catalogue entry (installed or not), one per agent
// found on the machine outside the catalogue (ids "found-<slug>", in the order first
// met), and one per user profile of agent-profiles.json not already listed. The list is
// kept for 120 seconds; a caller that arrives while a detection runs waits for it.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_evidence.h"
#include "agents/agent_tables.h"
#include "agents/path_index.h"

namespace palimar::agents {

inline constexpr std::chrono::seconds kDetectionPeriod{120};

struct DetectedAgent {
  std::string id;
  std::string name;
  std::string vendor;
  std::string region;
  std::string category;
  bool installed = false;
  std::vector<std::string> evidence;
  std::optional<std::string> command;
  std::string instruction_file;
  bool supports_hooks = false;
  std::string description;

  bool operator==(const DetectedAgent&) const = default;
};

// The detected agents (a copy the caller owns). Never fails: a probe that cannot read
// something contributes nothing. With a stale cache it walks folders, so asynchronous
// callers run it on a blocking worker.
std::vector<DetectedAgent> detect_agents();

// Empties the detection cache and the evidence-scan cache, so the next detect_agents
// probes afresh.
void invalidate_agent_detection();

// Callers currently waiting for a detection run by another caller (for tests).
int detection_waiters();

// The display name the most recent detection run gave a discovered agent id.
std::optional<std::string> discovered_agent_name(std::string_view id);
// The catalogue name first, then the discovered agent's name, else the id itself.
std::string agent_display_name(std::string_view id);

// One uncached detection from the given inputs (the scan records stand for
// scan_agent_evidence); also what detect_agents runs.
struct DetectionResult {
  std::vector<DetectedAgent> agents;
  std::vector<std::pair<std::string, std::string>> discovered_names;  // id -> display name
};
DetectionResult run_detection(const AgentTables& tables, const PathIndex& index,
                              const std::vector<AgentEvidence>& scan);

// The display name of a discovered agent: " (User)" and " (x64)" suffixes and trailing
// version words dropped, at most 40 characters.
std::string discovered_display_name(std::string_view name);
// Its slug: ASCII letters (lower-cased) and digits kept, runs of anything else one "-",
// no "-" at either end, at most 40 characters; for a name without ASCII letters or digits
// the hexadecimal SipHash-1-3 of the name's bytes followed by 0xFF.
std::string discovered_slug(std::string_view display_name);

}  // namespace palimar::agents
