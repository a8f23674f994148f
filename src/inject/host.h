#pragma once
// What injection needs from the rest of the system: the registered projects, the agent
// catalogue and profiles, display names, the container test and permissions. The
// default providers read the store; the instruction-file writer carries the providers
// its operations use, and tests build a writer over their own.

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

struct InjectHost {
  // The catalogue in its order.
  std::function<std::vector<CatalogAgent>()> catalog;
  // Built-in profiles, then the user's, merged.
  std::function<std::vector<AgentProfileInfo>()> list_profiles;
  // Unset (the default): catalogue name, else the name in list_profiles, else the id.
  std::function<std::string(std::string_view)> display_name;
  // projects.json in file order; never fails.
  std::function<std::vector<InjectProject>()> load_projects;
  // Loads the projects, applies `change` to the agents of the project with this id and
  // saves the list; answers the save's error text.
  std::function<Status(std::string_view id,
                       const std::function<void(std::vector<std::string>&)>& change)>
      update_project_agents;
  // Child projects of a folder (cached); 3 or more makes a container.
  std::function<size_t(std::string_view path)> child_project_count;
  // The `manage` capability.
  std::function<bool()> manage_allowed;
};

// The fields injection reads of a registered project.
InjectProject inject_project_from_store(const store::Project& project);

// The store-backed providers.
InjectHost default_inject_host();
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
