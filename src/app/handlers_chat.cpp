// Session chat's commands in the dispatcher.
#include "app/app_handle.h"
#include "app/builtin_handlers.h"
#include "chat/chat_runs.h"

namespace palimar::app {

void register_chat_handlers(HandlerRegistry& r) {
  using Ctx = const CommandContext&;
  r.add("send_session_message",
        [](Ctx ctx, std::string agent, std::string session, std::string cwd, std::string text,
           std::optional<bool> read_only, std::optional<std::vector<std::string>> attachments) {
          return chat::send_session_message(&ctx.app, agent, session, cwd, text,
                                            read_only.value_or(false),
                                            attachments.value_or(std::vector<std::string>{}));
        });
  r.add("stop_session_chat", [](Ctx, std::string run_id) {
    chat::stop_session_chat(run_id);
    return Status{};
  });
}

}  // namespace palimar::app
