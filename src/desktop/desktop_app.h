#pragma once
// The desktop program: one instance per user, the GTK shell, the application (its
// dispatcher behind the page's invoke channel), the setup step, then the window loop.

#include <string>

namespace palimar::desktop {

struct DesktopOptions {
  // Test builds only: a script placed into both pages after the bridge.
  std::string test_script;
};

// Answers the process exit code.
int run_desktop(int argc, char** argv, const DesktopOptions& options);

}  // namespace palimar::desktop
