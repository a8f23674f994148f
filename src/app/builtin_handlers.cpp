#include "app/builtin_handlers.h"

#include "app/application.h"

namespace palimar::app {

void register_builtin_handlers(HandlerRegistry& registry, Application& app) {
  register_path_handlers(registry);
  register_store_handlers(registry, app.services());
  register_app_handlers(registry, app.windows());
  register_agent_handlers(registry);
  register_inject_handlers(registry, app.contract_writer());
  register_gateway_handlers(registry, app.gateway());
  register_git_handlers(registry, app.github_endpoint());
  register_work_handlers(registry, app.todo_runs(), app.launches());
  register_update_handlers(registry, app.updater());
  register_chat_handlers(registry, app.chat());
  register_snapshot_handlers(registry, app.services());
  register_usage_handlers(registry, app.services());
  register_assistant_handlers(registry, app.services(), app.assistant(), app.todo_runs(),
                              app.launches());
  register_companion_handlers(registry, app.companion(), app.desktop_companion());
}

}  // namespace palimar::app
