#pragma once
// What detection reads of the agent catalogue and of the user's agent profiles. The
// tables themselves belong to the store; detection sees them only through this view, so
// tests hand a detection small tables of their own.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "store/agent_catalog.h"

namespace palimar::agents {

// One catalogue entry: the store's own record.
using CatalogAgent = store::AgentCatalogEntry;

// One profile of agent-profiles.json, with the fields detection reads.
struct UserAgentProfile {
  std::string id;
  std::string name;
  std::vector<std::string> detect_paths;
  std::vector<std::string> global_instructions;
  std::vector<std::string> project_rules;
  std::vector<std::string> skills_dirs;
  std::string notes;
};

class AgentTables {
 public:
  virtual ~AgentTables() = default;
  // The catalogue, in catalogue order. Called once per detection run.
  virtual std::vector<CatalogAgent> catalog() const = 0;
  // The profiles of agent-profiles.json in file order (not the built-in ones); empty
  // when the file is missing or unreadable.
  virtual std::vector<UserAgentProfile> user_profiles() const = 0;
  // Where agent-profiles.json lives.
  virtual std::filesystem::path profiles_path() const = 0;
};

// The store's catalogue and agent-profiles.json, read afresh on each call.
std::shared_ptr<const AgentTables> store_agent_tables();

}  // namespace palimar::agents
