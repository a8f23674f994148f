#pragma once
// One trace of an installed agent found on the machine.

#include <string>
#include <string_view>

namespace palimar::agents {

struct AgentEvidence {
  std::string name;      // as found: application or shortcut name, folder name, process name
  std::string evidence;  // a full path, or "process:" and the process name
  std::string kind;      // one of the kinds below

  bool operator==(const AgentEvidence&) const = default;
};

// Application menus and desktops.
inline constexpr std::string_view kKindStartMenu = "开始菜单";
// Sub-folders of the roaming application-data folder.
inline constexpr std::string_view kKindAppData = "AppData";
// Sub-folders (and programs) of the install folders.
inline constexpr std::string_view kKindInstallDir = "安装目录";
// Dot-folders of the home folder.
inline constexpr std::string_view kKindHomeDir = "用户目录";
// Installed applications: package database, flatpak apps, application entries.
inline constexpr std::string_view kKindUninstall = "注册表卸载项";
// The known desktop-client data folders.
inline constexpr std::string_view kKindDataDir = "数据目录";
// Running processes.
inline constexpr std::string_view kKindProcess = "运行进程";

}  // namespace palimar::agents
