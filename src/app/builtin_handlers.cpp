#include "app/builtin_handlers.h"

namespace palimar::app {

void register_builtin_handlers(HandlerRegistry& registry) {
  register_path_handlers(registry);
  register_store_handlers(registry);
  register_app_handlers(registry);
  register_agent_handlers(registry);
  register_inject_handlers(registry);
  register_gateway_handlers(registry);
  register_git_handlers(registry);
  register_snapshot_handlers(registry);
}

}  // namespace palimar::app
