#pragma once
// The one place where every module's handlers are put into the registry. Each module
// offers a `register_<module>_handlers(HandlerRegistry&)`; this calls them all.

#include "app/command_registry.h"

namespace palimar::app {

void register_builtin_handlers(HandlerRegistry& registry);

// The handlers of the data-directory paths (logs_dir_path).
void register_path_handlers(HandlerRegistry& registry);
void register_store_handlers(HandlerRegistry& registry);
void register_app_handlers(HandlerRegistry& registry);
void register_agent_handlers(HandlerRegistry& registry);

class WindowController;
// The application's window controller, made on first use.
WindowController& window_controller(AppHandle& app);

// get_snapshot and drop_paths.
void register_snapshot_handlers(HandlerRegistry& registry);

}  // namespace palimar::app
