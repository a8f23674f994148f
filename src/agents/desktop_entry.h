#pragma once
// Application entries (".desktop" files) are this platform's start-menu shortcuts and
// its list of installed applications. The reader keeps the few keys of the main group
// that detection needs; which program an entry starts is read from Exec= (or TryExec=).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agents/path_index.h"

namespace palimar::agents {

struct DesktopEntry {
  std::string name;      // Name= (the untranslated one)
  std::string exec;      // Exec=, unescaped
  std::string try_exec;  // TryExec=
  std::string path;      // Path=: the working folder of the program
  bool hidden = false;   // Hidden=true: the entry counts as removed
};

// The [Desktop Entry] group of the file's text; none when the group is missing. Lines of
// other groups, comments and localized keys (Name[de]=) are ignored.
std::optional<DesktopEntry> parse_desktop_entry(std::string_view text);

// The program word of an Exec= line: the first word (quotes and their escapes removed),
// after a leading "env" and its NAME=value words; empty when there is none.
std::string exec_program_word(std::string_view exec);

// The full path of the program the entry starts: TryExec= or the Exec= program word, as
// an absolute path when it exists, else looked up (lower-cased) in `index`. None when
// neither gives an existing program, or when the program is a launcher that only runs
// something else (flatpak), which would name the launcher instead of the application.
std::optional<std::string> resolve_entry_program(const DesktopEntry& entry, const PathIndex& index);

// Reads at most this many bytes of one entry; entries are a few kilobytes.
inline constexpr size_t kMaxDesktopEntryBytes = size_t{1} << 20;
std::optional<DesktopEntry> read_desktop_entry(const std::filesystem::path& file);

}  // namespace palimar::agents
