#pragma once
// What injection needs from the rest of the system: the registered projects, the agent
// catalogue and profiles, display names, the container test and permissions. The
// default providers read the store; tests install their own.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "inject/contract_writer.h"
#include "store/agent_catalog.h"
#include "store/project.h"
#include "store/project_hooks.h"

namespace palimar::inject {

namespace fs = std::filesystem;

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
  // Catalogue name, else profile name, else the id.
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
// Puts contract injection and stripping into the project registry's hooks, so that
// registration and removal of a project reach the real injection, on `writer` (which
// must outlive the hooks).
void link_project_hooks(store::ProjectHooks& hooks, ContractWriter& writer);

// Replaces the providers; unset members keep the store's (tests).
void set_inject_host(InjectHost host);
// A copy of the current providers.
InjectHost inject_host();

// Convenience calls through the current host.
std::vector<CatalogAgent> catalog_agents();
std::optional<CatalogAgent> find_catalog_agent(std::string_view id);
std::vector<AgentProfileInfo> list_agent_profiles();
std::optional<AgentProfileInfo> find_user_agent_profile(std::string_view id);
std::string agent_display_name(std::string_view id);
std::vector<InjectProject> load_projects();
std::optional<InjectProject> find_project(std::string_view id);
// True when the folder counts as a container for this project.
bool is_container_project(const InjectProject& project);

// The injection folders of the data directory; nothing is created.
fs::path agents_dir_path();
fs::path personas_dir_path();
fs::path skills_dir_path();

}  // namespace palimar::inject
