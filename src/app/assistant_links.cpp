#include "app/assistant_links.h"

#include "store/ledger.h"
#include "store/project.h"
#include "work/supervision.h"

namespace palimar::app {
namespace {

// Runs report to every window and to the desktop, long after the command has answered.
work::RunReports reports_to(AppHandle& app) {
  AppHandle* handle = &app;
  return {
      [handle](std::string_view name, const OrderedJson& payload) { handle->emit(name, payload); },
      [handle](const std::string& title, const std::string& body) { handle->notify(title, body); }};
}

std::optional<std::string> non_empty(const std::string& text) {
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

}  // namespace

assistant::TaskLinks assistant_task_links(const AssistantWiring& w, AppHandle& app) {
  const NeighbourServices& n = *w.services;
  assistant::TaskLinks l;
  l.derive_todos = n.derive_todos;
  // The project's own agent order, IDE agents included: a hand-over goes to the agent the
  // project relies on, not to the first one with a command line.
  work::DispatchHost* launches = &w.launches;
  l.dispatch_todo = [launches](const std::string& todo_id,
                               const std::string& extra) -> Result<assistant::LaunchResult> {
    auto outcome = work::dispatch_todo(todo_id, std::nullopt, non_empty(extra), false, *launches);
    if (!outcome) return make_error(outcome.error());
    return assistant::LaunchResult{outcome->message, outcome->agent_name,
                                   outcome->mode == "terminal" ? std::string("cli") : outcome->mode,
                                   outcome->exit_file.value_or("")};
  };
  l.set_todo_supervised = n.set_todo_supervised;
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
    work::SupervisionLinks links;
    links.update_task = [board, handle](const std::string& task, const std::string& stage,
                                        const std::optional<std::string>& agent_name,
                                        const std::string& message) {
      board->update(task, stage, agent_name, message,
                    [handle] { handle->emit("assistant-task-changed", OrderedJson()); });
    };
    links.emit = [handle](std::string_view name, const OrderedJson& payload) {
      handle->emit(name, payload);
    };
    links.stopping = stopping;
    work::supervise_dispatched_todo(context, links);
  };
  l.chat = w.assistant.chat();
  return l;
}

assistant::ToolLinks assistant_tool_links(const AssistantWiring& w, AppHandle& app) {
  const NeighbourServices& n = *w.services;
  assistant::ToolLinks l;
  l.derive_todos = n.derive_todos;
  l.set_todo_status = n.set_todo_status;
  l.delete_todo_records = n.delete_todo_records;
  l.describe_todo_executor = n.describe_todo_executor;
  work::TodoRuns* runs = &w.runs;
  work::DispatchHost* launches = &w.launches;
  l.run_todo = [runs, launches, reports = reports_to(app)](
                   const std::string& id, const std::optional<std::string>& agent,
                   const std::string& extra) -> Result<std::string> {
    auto outcome = work::dispatch_todo(id, agent, non_empty(extra), true, *launches);
    if (!outcome) return make_error(outcome.error());
    runs->start_watchers(id, *outcome, reports);
    return outcome->message;
  };
  l.append_app_entry = n.append_app_entry;
  l.build_usage_summary = n.build_usage_summary;
  l.compute_project_timing = n.compute_project_timing;
  l.today_work_minutes = n.today_work_minutes;
  l.summarize_todo_usage = n.summarize_todo_usage;
  l.agent_contract_files = n.agent_contract_files;
  l.resync_agent_context = n.resync_agent_context;
  l.resync_pool_agents = n.resync_pool_agents;
  l.project_hooks = n.project_hooks;
  // The agents read their todos from the inboxes: a todo the assistant created or moved
  // reaches them at once, not at the next pass of the background job.
  l.refresh_todo_inboxes = [derive = n.derive_todos, write = n.write_todo_inbox] {
    const OrderedJson todos = derive(store::read_ledger());
    for (const auto& p : store::load_projects()) write(p.name, todos);
  };
  assistant::TaskBoard* board = &w.assistant.tasks();
  l.dispatch_todo = [board, tasks = assistant_task_links(w, app)](
                        const std::string& todo_id) -> Result<std::string> {
    auto started = board->start(tasks, todo_id);
    if (!started) return make_error(started.error());
    return *started + "（todo:" + todo_id + " 已进入 AI 监督）";
  };
  return l;
}

}  // namespace palimar::app
