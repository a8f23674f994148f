// Session chat's commands in the dispatcher.
#include "app/app_handle.h"
#include "app/builtin_handlers.h"
#include "chat/chat_runs.h"
#include "chat/chat_state.h"
#include "chat/session_models.h"

namespace palimar::app {

void register_chat_handlers(HandlerRegistry& r, chat::ChatState& state) {
  using Ctx = const CommandContext&;
  r.add(
      "send_session_message",
      [&state](Ctx ctx, std::string agent, std::string session, std::string cwd, std::string text,
               std::optional<bool> read_only, std::optional<std::vector<std::string>> attachments) {
        return chat::send_session_message(state, &ctx.app, agent, session, cwd, text,
                                          read_only.value_or(false),
                                          attachments.value_or(std::vector<std::string>{}));
      });
  r.add("get_session_models",
        [&state](Ctx ctx, std::string agent, std::string session,
                 std::string cwd) -> Result<OrderedJson> {
          auto o = chat::get_session_models(state, agent, session, cwd, &ctx.app);
          PALIMAR_TRY(o);
          return chat::session_model_options_json(*o);
        });
  r.add("set_session_model",
        [&state](Ctx ctx, std::string agent, std::string session, std::string cwd,
                 std::string model) -> Result<OrderedJson> {
          auto o = chat::set_session_model(state, agent, session, cwd, model, &ctx.app);
          PALIMAR_TRY(o);
          return chat::session_model_options_json(*o);
        });
  r.add("stop_session_chat", [&state](Ctx, std::string run_id) {
    chat::stop_session_chat(state, run_id);
    return Status{};
  });
}

}  // namespace palimar::app
