#pragma once
// Installed applications. Where a registry of uninstall entries exists it is read through
// its query tool (`reg query <key> /s`) and parsed by parse_reg_query_output; on this
// platform three sources stand in for its three keys: the package database (dpkg), the
// flatpak application folders and the application entries. Every source is turned into
// the same blocks (display name, install location, display icon, key path) and judged by
// one rule, uninstall_evidence.

#include <map>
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

// The names of the packages the status file lists as installed ("Status: ... installed"),
// in file order. Pure.
std::vector<std::string> parse_dpkg_status(std::string_view text);

// The three stand-in sources, each as blocks.
std::vector<UninstallBlock> dpkg_blocks(const DetectionRoots& roots);
std::vector<UninstallBlock> flatpak_blocks(const DetectionRoots& roots);
std::vector<UninstallBlock> application_entry_blocks(const DetectionRoots& roots,
                                                     const PathIndex& index);

// The three sources probed on three threads at once, their records appended in this
// order: packages, flatpak applications, application entries.
std::vector<AgentEvidence> probe_installed_applications(const DetectionRoots& roots,
                                                        const PathIndex& index);

}  // namespace palimar::agents
