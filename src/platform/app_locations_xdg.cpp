/*
 * Builds the list of application places from fixed system paths and two per-user bases, the
 * profile folder and the local data folder, without testing that any listed path exists.
 */
#include "platform/app_locations.h"

#include "platform/known_folders.h"

namespace palimar::platform {

AppLocations app_locations() {
  const fs::path home = profile_dir();
  const fs::path data = local_app_data_dir();
  const fs::path user_apps = data / "applications";
  AppLocations r;
  r.user_menu_dirs = {user_apps};
  r.system_menu_dirs = {"/usr/local/share/applications", "/usr/share/applications"};
  r.desktop_dirs = {home / "Desktop"};
  r.install_dirs = {"/opt", home / ".local" / "opt", home / ".local" / "bin"};
  r.dpkg_status = "/var/lib/dpkg/status";
  r.dpkg_info_dir = "/var/lib/dpkg/info";
  r.flatpak_app_dirs = {"/var/lib/flatpak/app", data / "flatpak" / "app"};
  // Holds the three menu folders again and adds flatpak's export folders; the folders of
  // `desktop_dirs` are not among them.
  r.application_entry_dirs = {user_apps, "/usr/local/share/applications", "/usr/share/applications",
                              data / "flatpak" / "exports" / "share" / "applications",
                              "/var/lib/flatpak/exports/share/applications"};
  return r;
}

}  // namespace palimar::platform
