#pragma once
// Which AI coding agents are installed on this machine, and by what evidence. The list
// holds, in this order: one record per catalogue entry (installed or not), one per agent
// found on the machine outside the catalogue (ids "found-<slug>", in the order first
// met), and one per user profile of agent-profiles.json not already listed. The list is
// kept for 120 seconds; a caller that arrives while a detection runs waits for it.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_evidence.h"
#include "agents/agent_tables.h"
#include "agents/path_index.h"
#include "agents/single_flight_cache.h"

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

// One uncached detection from the given inputs (the scan records stand for
// scan_agent_evidence); also what a detection runs.
struct DetectionResult {
  std::vector<DetectedAgent> agents;
  std::vector<std::pair<std::string, std::string>> discovered_names;  // id -> display name
};
DetectionResult run_detection(const AgentTables& tables, const PathIndex& index,
                              const std::vector<AgentEvidence>& scan);

// Detection over one pair of tables, with its cache and the names its latest run gave
// the agents it discovered. Safe from any thread.
class AgentDetection {
 public:
  explicit AgentDetection(std::shared_ptr<const AgentTables> tables);

  // The detected agents (a copy the caller owns). Never fails: a probe that cannot read
  // something contributes nothing. With a stale cache it walks folders, so asynchronous
  // callers run it on a blocking worker.
  std::vector<DetectedAgent> detect();
  // Empties the cache and the evidence-scan cache, so the next detect probes afresh.
  void invalidate();
  // Callers currently waiting for a detection run by another caller.
  int waiters() const;
  // The display name the most recent run gave a discovered agent id.
  std::optional<std::string> discovered_name(std::string_view id) const;
  // The catalogue name first, then the discovered agent's name, else the id itself.
  std::string display_name(std::string_view id) const;

 private:
  std::shared_ptr<const AgentTables> tables_;
  SingleFlightCache<DetectionResult> cache_{kDetectionPeriod};
  mutable std::mutex names_mutex_;
  std::map<std::string, std::string, std::less<>> discovered_names_;
};

// The machine's detection over the store's tables. One per process: what it finds is
// the machine's, and every caller shares its cache.
AgentDetection& machine_agent_detection();

// The machine detection's operations.
std::vector<DetectedAgent> detect_agents();
void invalidate_agent_detection();
std::optional<std::string> discovered_agent_name(std::string_view id);
std::string agent_display_name(std::string_view id);

// The display name of a discovered agent: " (User)" and " (x64)" suffixes and trailing
// version words dropped, at most 40 characters.
std::string discovered_display_name(std::string_view name);
// Its slug: ASCII letters (lower-cased) and digits kept, runs of anything else one "-",
// no "-" at either end, at most 40 characters; for a name without ASCII letters or digits
// the hexadecimal SipHash-1-3 of the name's bytes followed by 0xFF.
std::string discovered_slug(std::string_view display_name);

}  // namespace palimar::agents
