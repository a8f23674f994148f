#pragma once
// The places agent detection looks at on this machine. They are computed afresh from
// HOME and the XDG variables on every scan, unless a test fixes them all to a temp tree
// (set_detection_roots), which also fixes the PATH that is indexed.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace palimar::agents {

namespace fs = std::filesystem;

struct DetectionRoots {
  fs::path home;            // dot-folders of the profile
  fs::path app_data;        // roaming application data (~/.config): sub-folders, kind "AppData"
  fs::path local_app_data;  // local application data (~/.local/share): known desktop-client folders
  // Application menus, in scan order: the user's own first, then the system's.
  std::vector<fs::path> user_menu_dirs;
  std::vector<fs::path> system_menu_dirs;
  // Desktops whose application entries count like menu entries.
  std::vector<fs::path> desktop_dirs;
  // Folders whose sub-folders (and programs) are installed applications.
  std::vector<fs::path> install_dirs;
  // The three sources of installed applications, probed in parallel.
  fs::path dpkg_status;                          // the package database's status file
  fs::path dpkg_info_dir;                        // its per-package file lists
  std::vector<fs::path> flatpak_app_dirs;        // one folder per installed flatpak application
  std::vector<fs::path> application_entry_dirs;  // every folder of application entries
  fs::path proc_root = "/proc";
  // The PATH that is indexed; none reads the variable.
  std::optional<std::string> path_list;
};

// The roots of this machine for the current HOME and XDG variables.
DetectionRoots default_detection_roots();

// The roots in use: the fixed ones when set, else default_detection_roots().
DetectionRoots detection_roots();
void set_detection_roots(std::optional<DetectionRoots> roots);

}  // namespace palimar::agents
