#pragma once
// The desktop program: one instance per user, the GTK shell, the dispatcher behind the
// page's invoke channel, the setup step, then the window loop.

#include <functional>
#include <string>

#include "app/app_handle.h"
#include "app/startup.h"

namespace palimar::desktop {

struct DesktopOptions {
  // The subsystems' start functions for the setup step (watchers, servers, jobs).
  std::function<app::StartupHooks(app::AppHandle&)> startup_hooks;
  // Test builds only: a script placed into both pages after the bridge.
  std::string test_script;
};

// Answers the process exit code.
int run_desktop(int argc, char** argv, const DesktopOptions& options);

}  // namespace palimar::desktop
