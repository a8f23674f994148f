// norvane: the desktop workbench.
#include "app/push_project_mode.h"
#include "desktop/desktop_app.h"

int main(int argc, char** argv) {
  // The command-line mode runs before (and instead of) anything of the desktop.
  if (const int code = palimar::app::run_push_project_mode(argc, argv); code >= 0) return code;
  palimar::desktop::DesktopOptions options;
  return palimar::desktop::run_desktop(argc, argv, options);
}
