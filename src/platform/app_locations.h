#pragma once
// Where this system keeps its installed applications: their menus, install folders and
// package records. Computed afresh from HOME and the XDG variables on every call.

#include <filesystem>
#include <vector>

namespace palimar::platform {

struct AppLocations {
  // Application menus, in scan order: the user's own first, then the system's.
  std::vector<std::filesystem::path> user_menu_dirs;
  std::vector<std::filesystem::path> system_menu_dirs;
  // Desktops whose application entries count like menu entries.
  std::vector<std::filesystem::path> desktop_dirs;
  // Folders whose sub-folders (and programs) are installed applications.
  std::vector<std::filesystem::path> install_dirs;
  std::filesystem::path dpkg_status;                          // the package database's status file
  std::filesystem::path dpkg_info_dir;                        // its per-package file lists
  std::vector<std::filesystem::path> flatpak_app_dirs;        // one folder per flatpak application
  std::vector<std::filesystem::path> application_entry_dirs;  // every folder of application entries
};

AppLocations app_locations();

}  // namespace palimar::platform
