#pragma once
// The one layer that puts every subsystem's commands into the registry: the subsystems
// offer plain operations and know nothing of the dispatcher; each
// `register_<subsystem>_handlers` (app/handlers_<subsystem>.cpp) binds a subsystem's
// operations to its rows, and register_builtin_handlers calls them all.

#include "app/command_registry.h"

namespace palimar::app {

void register_builtin_handlers(HandlerRegistry& registry);

// The handlers of the data-directory paths (logs_dir_path).
void register_path_handlers(HandlerRegistry& registry);
void register_store_handlers(HandlerRegistry& registry);
void register_app_handlers(HandlerRegistry& registry);
void register_agent_handlers(HandlerRegistry& registry);
void register_inject_handlers(HandlerRegistry& registry);
void register_gateway_handlers(HandlerRegistry& registry);
void register_git_handlers(HandlerRegistry& registry);

class WindowController;
// The application's window controller, made on first use.
WindowController& window_controller(AppHandle& app);

// get_snapshot and drop_paths.
void register_snapshot_handlers(HandlerRegistry& registry);

}  // namespace palimar::app
