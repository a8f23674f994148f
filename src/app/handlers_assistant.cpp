// Commands of the API assistant.
#include "app/builtin_handlers.h"
#include "assistant/assistant_key.h"
#include "assistant/chat.h"
#include "assistant/chat_client.h"
#include "assistant/manage.h"
#include "assistant/tools.h"
#include "store/config.h"

namespace palimar::app {
namespace {

assistant::ToolLinks tool_links(const NeighbourServices& n) {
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
        [services](Ctx, std::vector<assistant::AssistantMessage> messages,
                   std::optional<std::string> mode) -> Result<OrderedJson> {
          auto result = assistant::run_agent_manager(tool_links(*services), std::move(messages),
                                                     mode, assistant::chat_completion);
          if (!result) return make_error(result.error());
          return assistant::manage_result_to_value(*result);
        });
  r.add("assistant_chat",
        [services](Ctx, std::vector<assistant::AssistantMessage> messages) -> Result<std::string> {
          return assistant::assistant_chat(tool_links(*services), messages,
                                           assistant::chat_completion);
        });
  r.add("suggest_commit_message", [](Ctx, std::string project_id) -> Result<std::string> {
    return assistant::suggest_commit_message(project_id);
  });
}

}  // namespace palimar::app
