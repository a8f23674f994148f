#pragma once
// Installed applications. Where a registry of uninstall entries exists it is read through
// its query tool (`reg query <key> /s`) and parsed by parse_reg_query_output; on this
// platform three sources stand in for its three keys: the package database (dpkg), the
// flatpak application folders and the application entries. Every source is turned into
// the same blocks (display name, install location, display icon, key path) and judged by
// one rule, uninstall_evidence.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_evidence.h"
#include "agents/detection_roots.h"
#include "agents/path_index.h"

namespace palimar::agents {

struct UninstallBlock {
  std::string key_path;
  // Lower-cased value name -> value: "displayname", "installlocation", "displayicon".
  std::map<std::string, std::string> values;
};

// The blocks of `reg query ... /s` output, in output order. Pure.
std::vector<UninstallBlock> parse_reg_query_output(std::string_view text);

// One record of kind "注册表卸载项" per block whose display name (at least 2 bytes) names
// an agent and is not an auxiliary program. The evidence is the install location, else
// the key path; a display icon that names an existing file (after quotes are stripped and
// placeholders expanded) replaces it.
std::vector<AgentEvidence> uninstall_evidence(const std::vector<UninstallBlock>& blocks);

struct DpkgPackage {
  std::string name;
  std::string architecture;  // empty when the status names none
  std::string section;       // as written, with its area ("contrib/libs"), or empty
  bool operator==(const DpkgPackage&) const = default;
};

// The packages the status file lists as installed ("Status: ... installed"), in file
// order. Pure.
std::vector<DpkgPackage> parse_dpkg_status(std::string_view text);

// Packages that are parts of other programs rather than applications a user installed:
// libraries, development files, documentation, debug symbols, data and common files.
bool is_support_package(const DpkgPackage& package);

// What a package's file list installs: the first listed file that is the program PATH
// finds under that name (the same file, so links and merged /bin count), and whether it
// ships an application entry (a ".desktop" file in a share/applications folder).
struct PackageFiles {
  std::optional<std::string> program;  // the path the PATH index gives
  bool desktop_entry = false;
};
PackageFiles package_files(std::string_view file_list, const PathIndex& index);

// The three stand-in sources, each as blocks. A package counts only when it is an
// application: not a support package, and its file list (`<name>.list`, or
// `<name>:<arch>.list` for a package installed per architecture) puts a program on PATH
// or ships an application entry. Its key path is that file list; its program, when it
// has one, is the display icon, so the evidence names the program.
std::vector<UninstallBlock> dpkg_blocks(const DetectionRoots& roots, const PathIndex& index);
std::vector<UninstallBlock> flatpak_blocks(const DetectionRoots& roots);
std::vector<UninstallBlock> application_entry_blocks(const DetectionRoots& roots,
                                                     const PathIndex& index);

// The three sources probed on three threads at once, their records appended in this
// order: packages, flatpak applications, application entries.
std::vector<AgentEvidence> probe_installed_applications(const DetectionRoots& roots,
                                                        const PathIndex& index);

}  // namespace palimar::agents
