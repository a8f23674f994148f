#include "agents/detection_roots.h"

#include <mutex>

#include "platform/app_locations.h"
#include "platform/known_folders.h"
#include "platform/process_list.h"

namespace palimar::agents {

namespace {
std::mutex g_mutex;
std::optional<DetectionRoots> g_fixed;
}  // namespace

DetectionRoots default_detection_roots() {
  platform::AppLocations apps = platform::app_locations();
  DetectionRoots r;
  r.home = platform::profile_dir();
  r.app_data = platform::app_data_dir();
  r.local_app_data = platform::local_app_data_dir();
  r.user_menu_dirs = std::move(apps.user_menu_dirs);
  r.system_menu_dirs = std::move(apps.system_menu_dirs);
  r.desktop_dirs = std::move(apps.desktop_dirs);
  r.install_dirs = std::move(apps.install_dirs);
  r.dpkg_status = std::move(apps.dpkg_status);
  r.dpkg_info_dir = std::move(apps.dpkg_info_dir);
  r.flatpak_app_dirs = std::move(apps.flatpak_app_dirs);
  r.application_entry_dirs = std::move(apps.application_entry_dirs);
  r.proc_root = platform::process_table();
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
