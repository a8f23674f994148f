#include "app/subsystem_startup.h"

namespace palimar::app {

StartupHooks subsystem_startup_hooks(AppHandle& app) {
  (void)app;
  StartupHooks hooks;
  return hooks;
}

}  // namespace palimar::app
