#include "app/service_links.h"

#include "agents/agent_detection.h"
#include "agents/agent_tables.h"
#include "agents/executable_lookup.h"
#include "agents/sessions_list.h"
#include "agents/usage.h"
#include "agents/work_timing.h"
#include "app/neighbour_services.h"
#include "chat/chat_runs.h"
#include "common/text.h"
#include "git/guard_hooks.h"
#include "git/repo_status.h"
#include "inject/context_sync.h"
#include "inject/contract.h"
#include "inject/contract_ops.h"
#include "inject/host.h"
#include "inject/skill_commands.h"
#include "store/agent_catalog.h"
#include "store/agent_profiles.h"
#include "store/paths.h"
#include "store/project_hooks.h"

namespace palimar::app {
namespace {

class StoreAgentTables final : public agents::AgentTables {
 public:
  std::vector<agents::CatalogAgent> catalog() const override {
    const auto catalog = store::agent_catalog();
    return std::vector<agents::CatalogAgent>(catalog.begin(), catalog.end());
  }
  std::vector<agents::UserAgentProfile> user_profiles() const override {
    std::vector<agents::UserAgentProfile> out;
    for (const auto& p : store::load_agent_profiles()) {
      out.push_back({p.id, p.name, p.detect_paths, p.global_instructions, p.project_rules,
                     p.skills_dirs, p.notes});
    }
    return out;
  }
  std::filesystem::path profiles_path() const override { return store::agent_profiles_path(); }
};

// The snapshot, the jobs and dropped paths reach injection through these.
void link_injection(NeighbourServices& n) {
  n.sync_agent_context = [](const std::vector<std::string>& ids) {
    inject::sync_agent_context(ids);
  };
  n.refresh_project_contracts = [](const store::Project& p) {
    (void)inject::refresh_project_contracts(inject::inject_project_from_store(p));
  };
  n.project_contract_status = [](const std::vector<std::string>& agents, const std::string& dir,
                                 std::set<std::string>& listed) {
    inject::InjectProject project;
    project.path = dir;
    project.agents = agents;
    std::vector<ContractFileStatus> rows;
    for (const auto& s : inject::project_contract_status(project)) {
      if (!listed.insert(common::to_lower(s.file)).second) continue;
      rows.push_back({s.agent_id, s.agent_name, s.file, s.exists, s.injected, s.outdated});
    }
    return rows;
  };
  n.load_skill_library = [] { return inject::skills_snapshot_value(); };
}

// The dashboard's usage, task cost and work-time figures.
void link_usage(NeighbourServices& n) {
  n.build_usage_summary = [] { return agents::usage_rows_json(agents::build_usage_summary()); };
  n.summarize_todo_usage = [] { return agents::todo_usage_json(agents::summarize_todo_usage()); };
  n.compute_project_timing = [](const std::vector<store::Project>& projects,
                                const OrderedJson& todos, const store::LedgerList& ledger) {
    static const std::vector<store::LedgerEntry> kNone;
    return agents::project_timing_json(agents::compute_project_timing(
        projects, agents::timing_todos(todos), ledger ? *ledger : kNone,
        agents::session_work_records()));
  };
  n.today_work_minutes = [](const store::LedgerList& ledger) {
    return ledger ? agents::today_work_minutes(*ledger) : int64_t{0};
  };
}

// The dashboard's rows of running chat turns.
void link_chat(NeighbourServices& n) {
  n.chat_runs = [] { return chat::chat_runs_json(); };
}

}  // namespace

void link_subsystems() {
  agents::set_agent_tables(std::make_shared<StoreAgentTables>());
  store::set_discovered_agent_name_lookup(agents::discovered_agent_name);
  agents::set_agent_name_resolver(
      [](std::string_view id) { return store::agent_display_name(id); });
  // Registration records the agents whose marker files the new project already has.
  store::update_project_hooks([](store::ProjectHooks& h) {
    h.detect_project_agent_hints = [](const std::string& dir) {
      return agents::detect_project_agent_hints(std::filesystem::path(dir));
    };
  });
  // Registration and removal of a project reach the real injection.
  inject::install_project_hooks();
  // Registration and the start-up pass install the git guard; stripping a project removes it.
  store::update_project_hooks([](store::ProjectHooks& h) {
    h.is_git_repo = [](const std::string& dir) { return git::is_git_repo(dir); };
    h.install_git_guard = [](const store::Project& p) { (void)git::install_git_guard(p); };
  });
  inject::update_inject_host([](inject::InjectHost& h) {
    h.uninstall_git_guard = [](const inject::InjectProject& p) {
      store::Project project;
      project.id = p.id;
      project.name = p.name;
      project.path = p.path;
      (void)git::uninstall_git_guard(project);
    };
  });
}

NeighbourServices linked_neighbour_services() {
  NeighbourServices services;
  link_injection(services);
  link_usage(services);
  link_chat(services);
  return services;
}

}  // namespace palimar::app
