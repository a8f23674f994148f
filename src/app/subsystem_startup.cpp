#include "app/subsystem_startup.h"

#include "gateway/commands.h"

namespace palimar::app {

StartupHooks subsystem_startup_hooks(AppHandle& app) {
  (void)app;
  StartupHooks hooks;
  // Starts the gateway when enabled (or kept on by the takeover), then repairs the takeover.
  hooks.start_gateway = [] { gateway::run_gateway_startup(); };
  return hooks;
}

}  // namespace palimar::app
