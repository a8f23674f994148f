#pragma once
// What injection needs from the rest of the system: the registered projects, the agent
// catalogue and profiles, display names, the container test and permissions. The host
// reads the store; the instruction-file writer carries the host its operations use, and
// tests build a writer over one of their own that answers from its tables.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "store/agent_catalog.h"
#include "store/project.h"
#include "store/project_hooks.h"

namespace palimar::inject {

namespace fs = std::filesystem;

class ContractWriter;

// The fields of a registered project that injection reads.
struct InjectProject {
  std::string id;
  std::string name;
  std::string path;
  std::vector<std::string> agents;
  bool allow_container = false;
};

// One agent of the built-in catalogue (injection reads where its project contract
// lives): the store's own record.
using CatalogAgent = store::AgentCatalogEntry;

// One agent profile (built-in or from agent-profiles.json).
struct AgentProfileInfo {
  std::string id;
  std::string name;
  std::vector<std::string> global_instructions;
  std::vector<std::string> project_rules;
  std::vector<std::string> skills_dirs;
  std::string rule_format = "md";
};

class InjectHost {
 public:
  virtual ~InjectHost() = default;

  // The catalogue in its order.
  virtual std::vector<CatalogAgent> catalog() const;
  // Built-in profiles, then the user's, merged.
  virtual std::vector<AgentProfileInfo> list_profiles() const;
  // The catalogue name, else the name in list_profiles, else the agent's own.
  virtual std::string display_name(std::string_view id) const;
  // projects.json in file order; never fails.
  virtual std::vector<InjectProject> load_projects() const;
  // Loads the projects, applies `change` to the agents of the project with this id and
  // saves the list; answers the save's error text.
  virtual Status update_project_agents(
      std::string_view id, const std::function<void(std::vector<std::string>&)>& change) const;
  // Child projects of a folder (cached); 3 or more makes a container.
  virtual size_t child_project_count(std::string_view path) const;
  // The `manage` capability.
  virtual bool manage_allowed() const;
};

// The fields injection reads of a registered project.
InjectProject inject_project_from_store(const store::Project& project);

// The store's host (it holds nothing), for callers without a writer of their own.
const InjectHost& default_inject_host();
// What registration and removal of a project do of injection, for the registry's hooks,
// on `writer`.
Result<std::vector<store::ContractOutcome>> inject_registered_project(
    ContractWriter& writer, const store::Project& project, const std::vector<std::string>& agents,
    bool force);
void strip_registered_project(ContractWriter& writer, const store::Project& project);

// Convenience calls through a host.
std::vector<CatalogAgent> catalog_agents(const InjectHost& host);
std::optional<CatalogAgent> find_catalog_agent(const InjectHost& host, std::string_view id);
std::vector<AgentProfileInfo> list_agent_profiles(const InjectHost& host);
std::optional<AgentProfileInfo> find_user_agent_profile(const InjectHost& host,
                                                        std::string_view id);
std::string agent_display_name(const InjectHost& host, std::string_view id);
std::vector<InjectProject> load_projects(const InjectHost& host);
std::optional<InjectProject> find_project(const InjectHost& host, std::string_view id);
// True when the folder counts as a container for this project.
bool is_container_project(const InjectHost& host, const InjectProject& project);

// The injection folders of the data directory; nothing is created.
fs::path agents_dir_path();
fs::path personas_dir_path();
fs::path skills_dir_path();

}  // namespace palimar::inject
