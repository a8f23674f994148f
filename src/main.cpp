// norvane: the desktop workbench.
#include "app/subsystem_startup.h"
#include "platform/shell/desktop_app.h"

int main(int argc, char** argv) {
  palimar::platform::shell::DesktopOptions options;
  options.startup_hooks = [](palimar::app::AppHandle& app) { return palimar::app::subsystem_startup_hooks(app); };
  return palimar::platform::shell::run_desktop(argc, argv, options);
}
