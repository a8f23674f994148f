#pragma once
// The subsystems' parts of the setup step: watchers, servers and the background jobs.
// Each subsystem adds its own entries here as it lands.

#include "app/app_handle.h"
#include "app/startup.h"

namespace palimar::app {

StartupHooks subsystem_startup_hooks(AppHandle& app);

}  // namespace palimar::app
