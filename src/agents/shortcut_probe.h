#pragma once
// Application menus and desktops. Shortcut files (".lnk") are searched for the program
// they start without a shell-link parser: printable strings are carved out of the bytes
// and the first that names an existing ".exe" wins (carve_shortcut_strings,
// pick_shortcut_target). On this platform the menus and desktops hold application entries
// (".desktop"), whose Name= is the shortcut's name and whose Exec= program, found through
// the PATH index, is the evidence.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_evidence.h"
#include "agents/path_index.h"

namespace palimar::agents {

namespace fs = std::filesystem;

// Candidate strings of a shortcut file, in this order: UTF-16LE runs of printable ASCII
// units (at least 6) read from offset 0, the same from offset 1, then ASCII runs of at
// least 8 bytes. Pure.
std::vector<std::string> carve_shortcut_strings(std::string_view bytes);

// The first candidate that, trimmed of whitespace and NUL, is longer than 3 bytes, ends
// with ".exe" in any case and, expanded with store::expand_env_placeholders, names a path
// for which `exists` holds; empty when none does.
std::string pick_shortcut_target(const std::vector<std::string>& candidates,
                                 const std::function<bool(const std::string&)>& exists);

// Shortcut files are small; more than this is not read.
inline constexpr size_t kMaxShortcutBytes = size_t{1} << 20;

// Walks `folder` and up to three levels of sub-folders (depth first, listing order) for
// application entries whose name holds an agent keyword, appending one record of kind
// "开始菜单" each: the entry's program when it resolves, else the entry file's path.
// Never fails; unreadable folders and files are skipped.
void scan_shortcuts(const fs::path& folder, std::vector<AgentEvidence>& out, const PathIndex& index,
                    int depth = 0);

}  // namespace palimar::agents
