#include "inject/host.h"

#include "agents/agent_detection.h"
#include "inject/contract_ops.h"
#include "inject/contract_writer.h"
#include "store/agent_catalog.h"
#include "store/agent_profiles.h"
#include "store/container.h"
#include "store/paths.h"
#include "store/permissions.h"
#include "store/project.h"
#include "store/project_hooks.h"

namespace palimar::inject {

InjectProject inject_project_from_store(const store::Project& p) {
  return InjectProject{p.id, p.name, p.path, p.agents, p.allow_container};
}

std::vector<CatalogAgent> InjectHost::catalog() const {
  const auto catalog = store::agent_catalog();
  return std::vector<CatalogAgent>(catalog.begin(), catalog.end());
}

std::vector<AgentProfileInfo> InjectHost::list_profiles() const {
  std::vector<AgentProfileInfo> out;
  for (const auto& p : store::list_agent_profiles())
    out.push_back(
        {p.id, p.name, p.global_instructions, p.project_rules, p.skills_dirs, p.rule_format});
  return out;
}

std::string InjectHost::display_name(std::string_view id) const {
  // The profiles are the host's own, so a test's profile table names its agents too.
  if (store::find_catalog_agent(id)) return store::agent_display_name(id);
  for (const auto& p : list_profiles())
    if (p.id == id) return p.name;
  return agents::agent_display_name(id);
}

std::vector<InjectProject> InjectHost::load_projects() const {
  std::vector<InjectProject> out;
  for (const auto& p : store::load_projects()) out.push_back(inject_project_from_store(p));
  return out;
}

Status InjectHost::update_project_agents(
    std::string_view id, const std::function<void(std::vector<std::string>&)>& change) const {
  return store::update_projects([&](std::vector<store::Project>& projects) -> Status {
    for (auto& p : projects) {
      if (p.id != id) continue;
      change(p.agents);
      return {};
    }
    return make_error("项目不存在");
  });
}

size_t InjectHost::child_project_count(std::string_view path) const {
  return store::cached_child_project_count(fs::path(std::string(path)));
}

bool InjectHost::manage_allowed() const { return store::load_permissions().manage; }

const InjectHost& default_inject_host() {
  static const InjectHost host;
  return host;
}

Result<std::vector<store::ContractOutcome>> inject_registered_project(
    ContractWriter& writer, const store::Project& project, const std::vector<std::string>& agents,
    bool force) {
  auto records =
      inject_project_contracts(writer, inject_project_from_store(project), agents, force);
  if (!records.ok()) return records.failure();
  std::vector<store::ContractOutcome> out;
  for (const auto& r : *records) out.push_back({r.agent_id, r.action});
  return out;
}

void strip_registered_project(ContractWriter& writer, const store::Project& project) {
  strip_project_contracts(writer, inject_project_from_store(project));
}

std::vector<CatalogAgent> catalog_agents(const InjectHost& host) { return host.catalog(); }

std::optional<CatalogAgent> find_catalog_agent(const InjectHost& host, std::string_view id) {
  for (auto& a : catalog_agents(host))
    if (a.id == id) return a;
  return std::nullopt;
}

std::vector<AgentProfileInfo> list_agent_profiles(const InjectHost& host) {
  return host.list_profiles();
}

std::optional<AgentProfileInfo> find_user_agent_profile(const InjectHost& host,
                                                        std::string_view id) {
  for (auto& p : list_agent_profiles(host))
    if (p.id == id) return p;
  return std::nullopt;
}

std::string agent_display_name(const InjectHost& host, std::string_view id) {
  return host.display_name(id);
}

std::vector<InjectProject> load_projects(const InjectHost& host) { return host.load_projects(); }

std::optional<InjectProject> find_project(const InjectHost& host, std::string_view id) {
  for (auto& p : load_projects(host))
    if (p.id == id) return p;
  return std::nullopt;
}

bool is_container_project(const InjectHost& host, const InjectProject& project) {
  if (project.allow_container) return false;
  return host.child_project_count(project.path) >= 3;
}

fs::path agents_dir_path() { return store::data_dir() / "agents"; }
fs::path personas_dir_path() { return store::data_dir() / "personas"; }
fs::path skills_dir_path() { return store::data_dir() / "skills"; }

}  // namespace palimar::inject
