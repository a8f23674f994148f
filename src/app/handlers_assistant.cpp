// Commands of the API assistant.
#include "app/builtin_handlers.h"
#include "assistant/assistant_key.h"
#include "assistant/chat.h"
#include "assistant/chat_client.h"
#include "assistant/manage.h"
#include "assistant/tasks.h"
#include "assistant/tools.h"
#include "store/config.h"
#include "store/ledger.h"
#include "store/project.h"
#include "usage/usage.h"
#include "work/todos.h"

namespace palimar::app {
namespace {

assistant::TaskLinks task_links(std::shared_ptr<const Subsystems> n, AppHandle& app);

// The model's answer is not waited for once the program quits.
assistant::ChatFn stoppable_chat(std::stop_token stop) {
  return [stop](const store::Config& config, std::string_view system_prompt,
                const std::vector<assistant::AssistantMessage>& conversation) {
    return assistant::chat_completion(config, system_prompt, conversation, stop);
  };
}

// The tools' todos are the rows the page lists.
OrderedJson todo_rows(const Subsystems& n, const store::LedgerList& ledger) {
  return work::todos_to_value(n.derive_todos(ledger));
}

assistant::ToolLinks tool_links(std::shared_ptr<const Subsystems> n, AppHandle& app) {
  assistant::ToolLinks l;
  l.derive_todos = [n](const store::LedgerList& ledger) { return todo_rows(*n, ledger); };
  l.set_todo_status = [n](const std::string& id, const std::string& status) {
    return n->set_todo_status(id, status);
  };
  l.delete_todo_records = [n](const std::string& id) { return n->delete_todo_records(id); };
  l.describe_todo_executor = [n](const std::string& id) { return n->describe_todo_executor(id); };
  l.run_todo = [n](const std::string& id, const std::optional<std::string>& agent,
                   const std::string& extra) {
    return n->run_todo_for_assistant(id, agent, extra);
  };
  l.append_app_entry = [n](const std::string& project, const std::string& kind,
                           const std::string& content) {
    return n->append_app_entry(project, kind, content);
  };
  l.build_usage_summary = [n] { return usage::usage_rows_json(n->build_usage_summary()); };
  l.compute_project_timing = [n](const std::vector<store::Project>& projects,
                                 const OrderedJson& todos, const store::LedgerList& ledger) {
    return agents::project_timing_json(n->compute_project_timing(projects, todos, ledger));
  };
  l.today_work_minutes = [n](const store::LedgerList& ledger) {
    return n->today_work_minutes(ledger);
  };
  l.summarize_todo_usage = [n] { return usage::todo_usage_json(n->summarize_todo_usage()); };
  l.resync_agent_context = [n](const std::string& id) { n->resync_agent_context(id); };
  l.resync_pool_agents = [n](const std::string& id) { n->resync_pool_agents(id); };
  l.project_hooks = n->project_hooks();
  // The agents read their todos from the inboxes: a todo the assistant created or moved
  // reaches them at once, not at the next pass of the background job.
  l.refresh_todo_inboxes = [n] {
    const std::vector<work::Todo> todos = n->derive_todos(store::read_ledger());
    for (const auto& p : store::load_projects()) n->write_todo_inbox(p.name, todos);
  };
  const assistant::TaskLinks tasks = task_links(n, app);
  l.dispatch_todo = [tasks](const std::string& todo_id) -> Result<std::string> {
    auto started = assistant::start_assistant_task(tasks, todo_id);
    if (!started) return make_error(started.error());
    return *started + "（todo:" + todo_id + " 已进入 AI 监督）";
  };
  return l;
}

assistant::TaskLinks task_links(std::shared_ptr<const Subsystems> n, AppHandle& app) {
  assistant::TaskLinks l;
  l.derive_todos = [n](const store::LedgerList& ledger) { return todo_rows(*n, ledger); };
  l.dispatch_todo = [n](const std::string& todo_id,
                        const std::string& extra) -> Result<assistant::LaunchResult> {
    auto r = n->dispatch_todo_for_assistant(todo_id, extra);
    if (!r) return make_error(r.error());
    return assistant::LaunchResult{r->message, r->agent_name,
                                   r->mode == "terminal" ? std::string("cli") : r->mode,
                                   r->exit_file.value_or("")};
  };
  l.set_todo_supervised = [n](const std::string& id, bool on) { n->set_todo_supervised(id, on); };
  l.supervise = [n](const std::string& task_id, const std::string& todo_id,
                    const std::string& project, const std::string& path, const std::string& content,
                    const std::string& agent, const std::string& exit_code_file,
                    const std::function<bool()>& stopping) {
    n->supervise_dispatched_todo(task_id, todo_id, project, path, content, agent, exit_code_file,
                                 stopping);
  };
  AppHandle* handle = &app;
  l.emit_changed = [handle] { handle->emit("assistant-task-changed", OrderedJson()); };
  l.chat = stoppable_chat({});
  return l;
}

}  // namespace

void register_assistant_handlers(HandlerRegistry& r, std::shared_ptr<const Subsystems> services) {
  using Ctx = const CommandContext&;
  r.add("assistant_status", [](Ctx) -> OrderedJson {
    return assistant::assistant_status_to_value(
        assistant::resolve_assistant_key(store::load_config()));
  });
  r.add("assistant_set_key", [](Ctx, std::optional<std::string> key) -> Result<OrderedJson> {
    auto status = assistant::set_assistant_key(key);
    if (!status) return make_error(status.error());
    return assistant::assistant_status_to_value(*status);
  });
  r.add("assistant_manage",
        [services](Ctx ctx, std::vector<assistant::AssistantMessage> messages,
                   std::optional<std::string> mode) -> Result<OrderedJson> {
          auto result =
              assistant::run_agent_manager(tool_links(services, ctx.app), std::move(messages), mode,
                                           stoppable_chat(ctx.stop), ctx.stop);
          if (!result) return make_error(result.error());
          return assistant::manage_result_to_value(*result);
        });
  r.add("assistant_chat",
        [services](Ctx ctx,
                   std::vector<assistant::AssistantMessage> messages) -> Result<std::string> {
          return assistant::assistant_chat(tool_links(services, ctx.app), messages,
                                           stoppable_chat(ctx.stop));
        });
  r.add("assistant_dispatch_todo", [services](Ctx ctx, std::string todo_id) -> Result<std::string> {
    return assistant::start_assistant_task(task_links(services, ctx.app), todo_id);
  });
  r.add("list_assistant_tasks", [](Ctx) -> OrderedJson {
    OrderedJson out = OrderedJson::array();
    for (const auto& t : assistant::list_assistant_tasks())
      out.push_back(assistant::assistant_task_to_value(t));
    return out;
  });
  r.add("suggest_commit_message", [](Ctx, std::string project_id) -> Result<std::string> {
    return assistant::suggest_commit_message(project_id);
  });
}

}  // namespace palimar::app
