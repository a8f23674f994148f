/*
 * Fills a table of callable members with lambdas that reach the injection, work, usage, chat,
 * agent and git subsystems, so that a caller needs only the table. Many of the lambdas also
 * convert between a subsystem's own types and the JSON or shared structs used on the caller's
 * side. Those that write instruction files capture the writer by reference, and the table owns
 * neither the writer nor the chat state. Where a result is cast to void, the caller learns nothing
 * of a failure.
 */
#include "app/service_links.h"

#include "agents/agent_detection.h"
#include "agents/executable_lookup.h"
#include "agents/sessions_list.h"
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
#include "store/ledger.h"
#include "store/paths.h"
#include "store/project_hooks.h"
#include "usage/usage.h"
#include "work/attachments.h"
#include "work/controlled_commit.h"
#include "work/executor.h"
#include "work/inbox.h"
#include "work/notes.h"
#include "work/proposals.h"
#include "work/todo_commands.h"
#include "work/todos.h"

namespace palimar::app {
namespace {

// The snapshot, the jobs and dropped paths reach injection through these.
void link_injection(NeighbourServices& n, inject::ContractWriter& writer) {
  // The jobs pass nothing at start-up and every detected agent afterwards.
  n.sync_agent_context = [&writer](const std::vector<std::string>& ids) {
    inject::sync_agent_context(writer, ids, true);
  };
  n.resync_agent_context = [&writer](const std::string& agent_id) {
    (void)inject::resync_agent_context(writer, agent_id);
  };
  n.resync_pool_agents = [&writer](const std::string& pool_id) {
    inject::resync_pool_agents(writer, pool_id);
  };
  n.refresh_project_contracts = [&writer](const store::Project& p) {
    (void)inject::refresh_project_contracts(writer, inject::inject_project_from_store(p));
  };
  n.project_contract_status = [&writer](const std::vector<std::string>& agents,
                                        const std::string& dir, std::set<std::string>& listed) {
    // Only the path and the agents are filled in; the other fields keep their defaults, as there
    // is no stored project behind this query.
    inject::InjectProject project;
    project.path = dir;
    project.agents = agents;
    std::vector<ContractFileStatus> rows;
    for (const auto& s : inject::project_contract_status(writer.host(), project)) {
      // `listed` belongs to the caller and carries over between calls, so a file reported by an
      // earlier call gives no second row. Names are compared in lower case: after "AGENTS.md",
      // "agents.md" is skipped. When several agents share a file, the first one met supplies the
      // row.
      if (!listed.insert(common::to_lower(s.file)).second) continue;
      rows.push_back(
          {s.agent_id, s.agent_name, s.file, s.exists, s.injected, s.outdated, s.unpaired});
    }
    return rows;
  };
  n.load_skill_library = [] { return inject::skills_snapshot_value(); };
}

// The sync job, the auto-commit job and the snapshot reach work tracking through these.
void link_work(NeighbourServices& n) {
  n.derive_todos = [](const store::LedgerList& ledger) {
    return work::todos_to_value(work::derive_todos(ledger ? *ledger : *store::read_ledger()));
  };
  n.derive_proposals = [](const std::vector<store::Project>& projects,
                          const store::LedgerList& ledger, const store::Config& config) {
    return work::proposals_to_value(
        work::derive_proposals(projects, ledger ? *ledger : *store::read_ledger(), config));
  };
  // The proposal arrives as JSON and is parsed back into the work subsystem's type, so a field
  // that the conversion does not carry is lost to the commit.
  n.run_controlled_commit = [](const store::Project& project, const OrderedJson& proposal,
                               const store::Config& config) {
    (void)work::run_controlled_commit(project, work::proposal_from_value(proposal), config,
                                      std::nullopt, true);
  };
  n.write_todo_inbox = [](const std::string& project, const OrderedJson& todos) {
    // The inbox needs only these four fields of each todo.
    std::vector<work::Todo> list;
    for (const OrderedJson& t : todos) {
      // Elements that are not objects are dropped, while an object that lacks one of the keys is
      // kept with an empty string in its place.
      if (!t.is_object()) continue;
      work::Todo todo;
      todo.id = t.value("id", "");
      todo.project = t.value("project", "");
      todo.content = t.value("content", "");
      todo.status = t.value("status", "");
      list.push_back(std::move(todo));
    }
    (void)work::write_todo_inbox(project, list);
  };
  n.import_attachment_files = [](const std::vector<std::string>& paths) -> Result<OrderedJson> {
    auto list = work::import_attachment_files(paths);
    // The error is passed on instead of an empty array, so the caller can tell a failed import
    // from one that yielded no attachments.
    if (!list) return make_error(list.error());
    OrderedJson out = OrderedJson::array();
    for (const auto& a : *list) out.push_back(store::attachment_to_ordered(a));
    return out;
  };
  n.ingest_todo_result = [](const std::string& id, const std::string& dir,
                            const std::string& name) {
    (void)work::ingest_todo_result(id, dir, name);
  };
  n.resolve_project_executors = [](const auto& projects, const auto& sessions, const auto& detected,
                                   const store::LedgerList& ledger) {
    return work::resolve_project_executors(projects, sessions, detected, ledger);
  };
}

// The dashboard's usage, task cost and work-time figures.
void link_usage(NeighbourServices& n) {
  // Neither of these two keeps anything between calls at this level; each call asks the usage
  // subsystem anew.
  n.build_usage_summary = [] { return usage::usage_rows_json(usage::build_usage_summary()); };
  n.summarize_todo_usage = [] { return usage::todo_usage_json(usage::summarize_todo_usage()); };
  n.compute_project_timing = [](const std::vector<store::Project>& projects,
                                const OrderedJson& todos, const store::LedgerList& ledger) {
    static const std::vector<store::LedgerEntry> kNone;
    return agents::project_timing_json(
        agents::compute_project_timing(projects, agents::timing_todos(todos),
                                       ledger ? *ledger : kNone, agents::session_work_records()));
  };
  n.today_work_minutes = [](const store::LedgerList& ledger) {
    // Without a ledger the answer is 0 minutes, again with no read of the store.
    return ledger ? agents::today_work_minutes(*ledger) : int64_t{0};
  };
}

// The dashboard's rows of running chat turns.
void link_chat(NeighbourServices& n, chat::ChatState* chat) {
  // Without a chat state the member is left as NeighbourServices initialises it. The lambda
  // captures the pointer itself, so each call lists the runs of that moment.
  if (chat) n.chat_runs = [chat] { return chat::chat_runs_json(*chat); };
}

// Registration, removal and the start-up pass reach detection, injection and the git guard.
void link_project_hooks(NeighbourServices& n, inject::ContractWriter& writer) {
  // Filled step by step as a local and made const at the end, so copies of the services share one
  // set of hooks that is not changed after linking. The order below matters: the injection hooks
  // must be linked before the strip hook is wrapped.
  store::ProjectHooks h;
  // Registration records the agents whose marker files the new project already has.
  h.detect_project_agent_hints = [](const std::string& dir) {
    return agents::detect_project_agent_hints(std::filesystem::path(dir));
  };
  // Registration and removal of a project reach the real injection.
  inject::link_project_hooks(h, writer);
  // Registration and the start-up pass install the git guard; stripping a project removes it
  // before its instruction files.
  h.is_git_repo = [](const std::string& dir) { return git::is_git_repo(dir); };
  h.install_git_guard = [](const store::Project& p) { (void)git::install_git_guard(p); };
  // The init-capture copies the strip hook as injection left it, before the assignment replaces
  // it. Calling h.strip_project_contracts from inside the lambda instead would refer to a local
  // that is gone once this function returns. Linking injection after this line would leave the
  // wrapper holding the earlier hook.
  h.strip_project_contracts = [strip = h.strip_project_contracts](const store::Project& p) {
    (void)git::uninstall_git_guard(p);
    strip(p);
  };
  n.project_hooks = std::make_shared<const store::ProjectHooks>(std::move(h));
}

}  // namespace

// The linking steps fill separate members of one table, and only link_injection and
// link_project_hooks need the writer. A new service belongs in the step for its subsystem, with
// its captures limited to things that outlive the table.
NeighbourServices linked_neighbour_services(inject::ContractWriter& writer, chat::ChatState* chat) {
  NeighbourServices services;
  link_injection(services, writer);
  link_work(services);
  link_usage(services);
  link_chat(services, chat);
  link_project_hooks(services, writer);
  return services;
}

}  // namespace palimar::app
