#include "inject/host.h"

#include <mutex>

#include "agents/agent_detection.h"
#include "inject/contract_ops.h"
#include "store/agent_catalog.h"
#include "store/agent_profiles.h"
#include "store/container.h"
#include "store/paths.h"
#include "store/permissions.h"
#include "store/project.h"
#include "store/project_hooks.h"

namespace palimar::inject {

namespace {

std::mutex g_host_mutex;

InjectHost& host_slot() {
  static InjectHost host = default_inject_host();
  return host;
}

}  // namespace

InjectProject inject_project_from_store(const store::Project& p) {
  return InjectProject{p.id, p.name, p.path, p.agents, p.allow_container};
}

InjectHost default_inject_host() {
  InjectHost h;
  h.catalog = [] {
    const auto catalog = store::agent_catalog();
    return std::vector<CatalogAgent>(catalog.begin(), catalog.end());
  };
  h.list_profiles = [] {
    std::vector<AgentProfileInfo> out;
    for (const auto& p : store::list_agent_profiles())
      out.push_back(
          {p.id, p.name, p.global_instructions, p.project_rules, p.skills_dirs, p.rule_format});
    return out;
  };
  h.display_name = [](std::string_view id) {
    if (store::find_catalog_agent(id)) return store::agent_display_name(id);
    for (const auto& p : list_agent_profiles())
      if (p.id == id) return p.name;
    return agents::agent_display_name(id);
  };
  h.load_projects = [] {
    std::vector<InjectProject> out;
    for (const auto& p : store::load_projects()) out.push_back(inject_project_from_store(p));
    return out;
  };
  h.update_project_agents =
      [](std::string_view id,
         const std::function<void(std::vector<std::string>&)>& change) -> Status {
    auto projects = store::load_projects_for_update();
    if (!projects.ok()) return make_error(projects.error());
    bool found = false;
    for (auto& p : *projects) {
      if (p.id != id) continue;
      change(p.agents);
      found = true;
      break;
    }
    if (!found) return make_error("项目不存在");
    return store::save_projects(*projects);
  };
  h.child_project_count = [](std::string_view path) -> size_t {
    return store::cached_child_project_count(fs::path(std::string(path)));
  };
  h.manage_allowed = [] { return store::load_permissions().manage; };
  return h;
}

void link_project_hooks(store::ProjectHooks& hooks, ContractWriter& writer) {
  hooks.inject_project_contracts = [&writer](const store::Project& project,
                                             const std::vector<std::string>& agents,
                                             bool force) -> Result<std::vector<store::ContractOutcome>> {
    auto records =
        inject_project_contracts(writer, inject_project_from_store(project), agents, force);
    if (!records.ok()) return make_error(records.error());
    std::vector<store::ContractOutcome> out;
    for (const auto& r : *records) out.push_back({r.agent_id, r.action});
    return out;
  };
  hooks.strip_project_contracts = [&writer](const store::Project& project) {
    strip_project_contracts(writer, inject_project_from_store(project));
  };
}

void set_inject_host(InjectHost host) {
  InjectHost base = default_inject_host();
  if (host.catalog) base.catalog = std::move(host.catalog);
  if (host.list_profiles) base.list_profiles = std::move(host.list_profiles);
  if (host.display_name) base.display_name = std::move(host.display_name);
  if (host.load_projects) base.load_projects = std::move(host.load_projects);
  if (host.update_project_agents)
    base.update_project_agents = std::move(host.update_project_agents);
  if (host.child_project_count) base.child_project_count = std::move(host.child_project_count);
  if (host.manage_allowed) base.manage_allowed = std::move(host.manage_allowed);
  std::lock_guard lock(g_host_mutex);
  host_slot() = std::move(base);
}

InjectHost inject_host() {
  std::lock_guard lock(g_host_mutex);
  return host_slot();
}

std::vector<CatalogAgent> catalog_agents() { return inject_host().catalog(); }

std::optional<CatalogAgent> find_catalog_agent(std::string_view id) {
  for (auto& a : catalog_agents())
    if (a.id == id) return a;
  return std::nullopt;
}

std::vector<AgentProfileInfo> list_agent_profiles() { return inject_host().list_profiles(); }

std::optional<AgentProfileInfo> find_user_agent_profile(std::string_view id) {
  for (auto& p : list_agent_profiles())
    if (p.id == id) return p;
  return std::nullopt;
}

std::string agent_display_name(std::string_view id) { return inject_host().display_name(id); }

std::vector<InjectProject> load_projects() { return inject_host().load_projects(); }

std::optional<InjectProject> find_project(std::string_view id) {
  for (auto& p : load_projects())
    if (p.id == id) return p;
  return std::nullopt;
}

bool is_container_project(const InjectProject& project) {
  if (project.allow_container) return false;
  return inject_host().child_project_count(project.path) >= 3;
}

fs::path agents_dir_path() { return store::data_dir() / "agents"; }
fs::path personas_dir_path() { return store::data_dir() / "personas"; }
fs::path skills_dir_path() { return store::data_dir() / "skills"; }

}  // namespace palimar::inject
