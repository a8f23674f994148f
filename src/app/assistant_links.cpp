#include "app/assistant_links.h"

#include "agents/work_timing.h"
#include "app/run_reports.h"
#include "app/work_supervision.h"
#include "inject/contract.h"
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
  // Lets callers pass plain text where work tracking tells "none" from a value: "" becomes
  // nullopt, while " " stays a value because nothing is trimmed.
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

}  // namespace

// The copied wiring shares ownership of the services, but its other members are references, so the
// copy does not keep the assistant, the runs or the launches alive.
AssistantTaskLinks::AssistantTaskLinks(const AssistantWiring& wiring, AppHandle& app)
    : w_(wiring), app_(app) {}

std::vector<work::Todo> AssistantTaskLinks::derive_todos(const store::LedgerList& ledger) const {
  // A null ledger means the caller has none at hand, and the stored one is read instead. That
  // temporary lives until the full expression ends, so it outlasts the derivation.
  return work::derive_todos(ledger ? *ledger : *store::read_ledger());
}

// The project's own agent order, IDE agents included: a hand-over goes to the agent the
// project relies on, not to the first one with a command line.
Result<assistant::LaunchResult> AssistantTaskLinks::dispatch_todo(
    const std::string& todo_id, const std::string& extra_instruction) const {
  auto outcome =
      work::dispatch_todo(todo_id, std::nullopt, non_empty(extra_instruction), false, w_.launches);
  PALIMAR_TRY(outcome);
  // A launch without an exit file is reported as "", which supervise turns back into nullopt.
  return assistant::LaunchResult{outcome->message, outcome->agent_name, outcome->mode,
                                 outcome->exit_file.value_or("")};
}

void AssistantTaskLinks::set_todo_supervised(const std::string& todo_id, bool supervised) const {
  work::set_todo_supervised(todo_id, supervised);
}

void AssistantTaskLinks::supervise(const std::string& task_id, const std::string& todo_id,
                                   const std::string& project, const std::string& path,
                                   const std::string& content, const std::string& agent,
                                   const std::string& exit_file,
                                   const std::function<bool()>& stopping) const {
  assistant::TaskBoard* board = &w_.assistant.tasks();
  AppHandle* handle = &app_;
  // The fields follow the context's order, not the parameters': path comes before project, and
  // agent before content. Nearly all are strings, so a swapped pair would still compile.
  const work::SupervisionContext context{
      task_id, todo_id, path, project, agent, content, non_empty(exit_file)};
  // The links and the context are locals of this call, so supervision can use them only until it
  // returns.
  const BoardSupervision links(*board, *handle, stopping);
  work::supervise_dispatched_todo(context, links);
}

void AssistantTaskLinks::emit_changed() const {
  app_.emit("assistant-task-changed", OrderedJson());
}

Result<std::string> AssistantTaskLinks::chat(
    const store::Config& config, std::string_view system_prompt,
    const std::vector<assistant::AssistantMessage>& conversation) const {
  // The first call fetches the model endpoint's callable; the second runs it with the
  // conversation.
  return w_.assistant.chat()(config, system_prompt, conversation);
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
  // A failure goes back to the caller; on success the removal's own result is dropped, since the
  // interface reports only a status.
  PALIMAR_TRY(removed);
  return {};
}

Result<std::string> AssistantToolLinks::describe_todo_executor(const std::string& todo_id) const {
  // Uses the executors of the same launch host that run_todo launches through, so both draw on one
  // source.
  return work::describe_todo_executor(todo_id, w_.launches.executors());
}

Result<std::string> AssistantToolLinks::run_todo(const std::string& todo_id,
                                                 const std::optional<std::string>& agent_id,
                                                 const std::string& extra_instruction) const {
  auto outcome =
      work::dispatch_todo(todo_id, agent_id, non_empty(extra_instruction), true, w_.launches);
  PALIMAR_TRY(outcome);
  // Reached only after a successful launch, so a failed one leaves no watcher behind. The watchers
  // report through the handle after this call has returned, so the handle must outlive them.
  w_.runs.start_watchers(todo_id, *outcome, reports_to(app_));
  return outcome->message;
}

Result<std::string> AssistantToolLinks::dispatch_todo(const std::string& todo_id) const {
  auto started =
      w_.assistant.tasks().start(std::make_shared<AssistantTaskLinks>(w_, app_), todo_id);
  PALIMAR_TRY(started);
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

// The files the contract writer puts the agent's contract in, so the assistant names the
// files the agent actually reads.
std::vector<std::string> AssistantToolLinks::agent_contract_files(
    const std::string& agent_id) const {
  // Keeps the order of the targets; an agent without targets gets an empty list.
  std::vector<std::string> files;
  for (const auto& target :
       inject::contract_targets_for_agent(w_.services->writer().host(), agent_id))
    files.push_back(target.file);
  return files;
}

void AssistantToolLinks::resync_agent_context(const std::string& agent_id) const {
  w_.services->resync_agent_context(agent_id);
}

void AssistantToolLinks::resync_pool_agents(const std::string& pool_id) const {
  w_.services->resync_pool_agents(pool_id);
}

// The reference carries no ownership, so callers must not keep it beyond the life of the hooks.
const store::ProjectHooks& AssistantToolLinks::project_hooks() const {
  return *w_.services->project_hooks();
}

}  // namespace palimar::app
