// Commands of the API assistant.
#include "app/assistant_links.h"
#include "app/builtin_handlers.h"
#include "assistant/assistant.h"
#include "assistant/assistant_key.h"
#include "assistant/chat.h"
#include "store/config.h"

namespace palimar::app {

void register_assistant_handlers(HandlerRegistry& r, std::shared_ptr<const Subsystems> services,
                                 assistant::Assistant& assistant, work::TodoRuns& runs,
                                 work::DispatchHost& launches) {
  using Ctx = const CommandContext&;
  const AssistantWiring w{std::move(services), assistant, runs, launches};
  assistant::Assistant* a = &assistant;
  r.add("assistant_status", [a](Ctx) -> OrderedJson {
    return assistant::assistant_status_to_value(a->keys().resolve(store::load_config()));
  });
  r.add("assistant_set_key", [a](Ctx, std::optional<std::string> key) -> Result<OrderedJson> {
    auto status = a->keys().set(key);
    PALIMAR_TRY(status);
    return assistant::assistant_status_to_value(*status);
  });
  r.add("assistant_manage",
        [w](Ctx ctx, std::vector<assistant::AssistantMessage> messages,
            std::optional<std::string> mode) -> Result<OrderedJson> {
          auto result =
              assistant::run_agent_manager(AssistantToolLinks(w, ctx.app), std::move(messages),
                                           mode, w.assistant.chat(ctx.stop), ctx.stop);
          PALIMAR_TRY(result);
          return assistant::manage_result_to_value(*result);
        });
  // The model's answer is not waited for once the program quits.
  r.add("assistant_chat",
        [w](Ctx ctx, std::vector<assistant::AssistantMessage> messages) -> Result<std::string> {
          return assistant::assistant_chat(AssistantToolLinks(w, ctx.app), messages,
                                           w.assistant.chat(ctx.stop));
        });
  r.add("assistant_dispatch_todo", [w](Ctx ctx, std::string todo_id) -> Result<std::string> {
    return w.assistant.tasks().start(std::make_shared<AssistantTaskLinks>(w, ctx.app), todo_id);
  });
  r.add("list_assistant_tasks", [a](Ctx) -> OrderedJson {
    OrderedJson out = OrderedJson::array();
    for (const auto& t : a->tasks().list()) out.push_back(assistant::assistant_task_to_value(t));
    return out;
  });
  r.add("suggest_commit_message", [a](Ctx, std::string project_id) -> Result<std::string> {
    return assistant::suggest_commit_message(a->endpoint(), project_id);
  });
}

}  // namespace palimar::app
