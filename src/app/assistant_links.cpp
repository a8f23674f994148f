#include "app/assistant_links.h"

#include "agents/work_timing.h"
#include "app/run_reports.h"
#include "app/work_supervision.h"
#include "store/ledger.h"
#include "store/project.h"
#include "usage/usage.h"
#include "work/attachments.h"
#include "work/executor.h"
#include "work/inbox.h"
#include "work/notes.h"
#include "work/supervision.h"
#include "work/todo_commands.h"

namespace palimar::app {
namespace {

// Runs report to every window and to the desktop, long after the command has answered.
std::optional<std::string> non_empty(const std::string& text) {
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

}  // namespace

assistant::TaskLinks assistant_task_links(const AssistantWiring& w, AppHandle& app) {
  assistant::TaskLinks l;
  l.derive_todos = [](const store::LedgerList& ledger) {
    return work::derive_todos(ledger ? *ledger : *store::read_ledger());
  };
  // The project's own agent order, IDE agents included: a hand-over goes to the agent the
  // project relies on, not to the first one with a command line.
  work::DispatchHost* launches = &w.launches;
  l.dispatch_todo = [launches](const std::string& todo_id,
                               const std::string& extra) -> Result<assistant::LaunchResult> {
    auto outcome = work::dispatch_todo(todo_id, std::nullopt, non_empty(extra), false, *launches);
    if (!outcome) return make_error(outcome.error());
    return assistant::LaunchResult{outcome->message, outcome->agent_name,
                                   std::string(work::dispatch_mode_text(outcome->mode)),
                                   outcome->exit_file.value_or("")};
  };
  l.set_todo_supervised = [](const std::string& id, bool on) { work::set_todo_supervised(id, on); };
  AppHandle* handle = &app;
  l.emit_changed = [handle] { handle->emit("assistant-task-changed", OrderedJson()); };
  assistant::TaskBoard* board = &w.assistant.tasks();
  l.supervise = [board, handle](const std::string& task_id, const std::string& todo_id,
                                const std::string& project, const std::string& path,
                                const std::string& content, const std::string& agent,
                                const std::string& exit_file,
                                const std::function<bool()>& stopping) {
    const work::SupervisionContext context{
        task_id, todo_id, path, project, agent, content, non_empty(exit_file)};
    const BoardSupervision links(*board, *handle, stopping);
    work::supervise_dispatched_todo(context, links);
  };
  l.chat = w.assistant.chat();
  return l;
}

AssistantToolLinks::AssistantToolLinks(const AssistantWiring& wiring, AppHandle& app)
    : w_(wiring), app_(app) {}

std::vector<work::Todo> AssistantToolLinks::derive_todos(const store::LedgerList& ledger) const {
  return work::derive_todos(ledger ? *ledger : *store::read_ledger());
}

Status AssistantToolLinks::set_todo_status(const std::string& todo_id,
                                           const std::string& status) const {
  return work::set_todo_status(todo_id, status, std::nullopt);
}

Status AssistantToolLinks::delete_todo_records(const std::string& todo_id) const {
  auto removed = work::delete_todo_records(todo_id);
  if (!removed) return make_error(removed.error());
  return {};
}

Result<std::string> AssistantToolLinks::describe_todo_executor(const std::string& todo_id) const {
  return work::describe_todo_executor(todo_id, w_.launches.executors());
}

Result<std::string> AssistantToolLinks::run_todo(const std::string& todo_id,
                                                 const std::optional<std::string>& agent_id,
                                                 const std::string& extra_instruction) const {
  auto outcome =
      work::dispatch_todo(todo_id, agent_id, non_empty(extra_instruction), true, w_.launches);
  if (!outcome) return make_error(outcome.error());
  w_.runs.start_watchers(todo_id, *outcome, reports_to(app_));
  return outcome->message;
}

Result<std::string> AssistantToolLinks::dispatch_todo(const std::string& todo_id) const {
  auto started = w_.assistant.tasks().start(assistant_task_links(w_, app_), todo_id);
  if (!started) return make_error(started.error());
  return *started + "（todo:" + todo_id + " 已进入 AI 监督）";
}

// The agents read their todos from the inboxes: a todo the assistant created or moved
// reaches them at once, not at the next pass of the background job.
void AssistantToolLinks::refresh_todo_inboxes() const { work::write_all_todo_inboxes(); }

Result<store::LedgerEntry> AssistantToolLinks::append_app_entry(const std::string& project,
                                                                const std::string& kind,
                                                                const std::string& content) const {
  return work::append_app_entry(project, kind, content, {});
}

OrderedJson AssistantToolLinks::build_usage_summary() const {
  return usage::usage_rows_json(w_.services->build_usage_summary());
}

OrderedJson AssistantToolLinks::compute_project_timing(const std::vector<store::Project>& projects,
                                                       const std::vector<work::Todo>& todos,
                                                       const store::LedgerList& ledger) const {
  return agents::project_timing_json(
      w_.services->compute_project_timing(projects, work::todos_to_value(todos), ledger));
}

int64_t AssistantToolLinks::today_work_minutes(const store::LedgerList& ledger) const {
  return w_.services->today_work_minutes(ledger);
}

OrderedJson AssistantToolLinks::summarize_todo_usage() const {
  return usage::todo_usage_json(w_.services->summarize_todo_usage());
}

std::vector<std::string> AssistantToolLinks::agent_contract_files(const std::string&) const {
  // Not wired to the contract files yet: the assistant lists agents without them.
  return {};
}

void AssistantToolLinks::resync_agent_context(const std::string& agent_id) const {
  w_.services->resync_agent_context(agent_id);
}

void AssistantToolLinks::resync_pool_agents(const std::string& pool_id) const {
  w_.services->resync_pool_agents(pool_id);
}

const store::ProjectHooks& AssistantToolLinks::project_hooks() const {
  return *w_.services->project_hooks();
}

}  // namespace palimar::app
