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

namespace palimar::app {
namespace {

assistant::TaskLinks task_links(const NeighbourServices& n, AppHandle& app);

// The model's answer is not waited for once the program quits.
assistant::ChatFn stoppable_chat(std::stop_token stop) {
  return [stop](const store::Config& config, std::string_view system_prompt,
                const std::vector<assistant::AssistantMessage>& conversation) {
    return assistant::chat_completion(config, system_prompt, conversation, stop);
  };
}

assistant::ToolLinks tool_links(const NeighbourServices& n, AppHandle& app) {
  assistant::ToolLinks l;
  l.derive_todos = n.derive_todos;
  l.set_todo_status = n.set_todo_status;
  l.delete_todo_records = n.delete_todo_records;
  l.describe_todo_executor = n.describe_todo_executor;
  l.run_todo = n.run_todo_for_assistant;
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
  const assistant::TaskLinks tasks = task_links(n, app);
  l.dispatch_todo = [tasks](const std::string& todo_id) -> Result<std::string> {
    auto started = assistant::start_assistant_task(tasks, todo_id);
    if (!started) return make_error(started.error());
    return *started + "（todo:" + todo_id + " 已进入 AI 监督）";
  };
  return l;
}

assistant::TaskLinks task_links(const NeighbourServices& n, AppHandle& app) {
  assistant::TaskLinks l;
  l.derive_todos = n.derive_todos;
  auto dispatch = n.dispatch_todo_for_assistant;
  l.dispatch_todo = [dispatch](const std::string& todo_id,
                               const std::string& extra) -> Result<assistant::LaunchResult> {
    auto r = dispatch(todo_id, extra);
    if (!r) return make_error(r.error());
    auto text = [&](const char* key) {
      auto it = r->find(key);
      return it != r->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    return assistant::LaunchResult{text("message"), text("agent"), text("kind"),
                                   text("exitCodeFile")};
  };
  l.set_todo_supervised = n.set_todo_supervised;
  l.supervise = n.supervise_dispatched_todo;
  AppHandle* handle = &app;
  l.emit_changed = [handle] { handle->emit("assistant-task-changed", OrderedJson()); };
  l.chat = stoppable_chat({});
  return l;
}

}  // namespace

void register_assistant_handlers(HandlerRegistry& r,
                                 std::shared_ptr<const NeighbourServices> services) {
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
              assistant::run_agent_manager(tool_links(*services, ctx.app), std::move(messages),
                                           mode, stoppable_chat(ctx.stop), ctx.stop);
          if (!result) return make_error(result.error());
          return assistant::manage_result_to_value(*result);
        });
  r.add("assistant_chat",
        [services](Ctx ctx,
                   std::vector<assistant::AssistantMessage> messages) -> Result<std::string> {
          return assistant::assistant_chat(tool_links(*services, ctx.app), messages,
                                           stoppable_chat(ctx.stop));
        });
  r.add("assistant_dispatch_todo", [services](Ctx ctx, std::string todo_id) -> Result<std::string> {
    return assistant::start_assistant_task(task_links(*services, ctx.app), todo_id);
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
