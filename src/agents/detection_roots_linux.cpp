#include "agents/detection_roots.h"

#include <mutex>

#include "platform/known_folders.h"

namespace palimar::agents {

namespace {
std::mutex g_mutex;
std::optional<DetectionRoots> g_fixed;
}  // namespace

DetectionRoots default_detection_roots() {
  DetectionRoots r;
  r.home = platform::profile_dir();
  r.app_data = platform::app_data_dir();
  r.local_app_data = platform::local_app_data_dir();
  const fs::path user_apps = r.local_app_data / "applications";
  r.user_menu_dirs = {user_apps};
  r.system_menu_dirs = {"/usr/local/share/applications", "/usr/share/applications"};
  r.desktop_dirs = {r.home / "Desktop"};
  r.install_dirs = {"/opt", r.home / ".local" / "opt", r.home / ".local" / "bin"};
  r.dpkg_status = "/var/lib/dpkg/status";
  r.dpkg_info_dir = "/var/lib/dpkg/info";
  r.flatpak_app_dirs = {"/var/lib/flatpak/app", r.local_app_data / "flatpak" / "app"};
  r.application_entry_dirs = {user_apps, "/usr/local/share/applications", "/usr/share/applications",
                              r.local_app_data / "flatpak" / "exports" / "share" / "applications",
                              "/var/lib/flatpak/exports/share/applications"};
  r.proc_root = "/proc";
  return r;
}

DetectionRoots detection_roots() {
  {
    std::lock_guard lock(g_mutex);
    if (g_fixed) return *g_fixed;
  }
  return default_detection_roots();
}

void set_detection_roots(std::optional<DetectionRoots> roots) {
  std::lock_guard lock(g_mutex);
  g_fixed = std::move(roots);
}

}  // namespace palimar::agents
