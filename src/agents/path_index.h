#pragma once
// A map from program name to full path over every folder of PATH, built once per
// detection run so that each catalogue command is one lookup.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace palimar::agents {

using PathIndex = std::map<std::string, std::string>;

// Adds one key per executable found in the absolute folders of `path_list` (":"-separated;
// our PATH when none): the lower-cased file name, mapped to the file's full path. Only
// regular files (links followed) with an execute bit count. Earlier folders win; a key
// already in the map is never replaced. Unreadable folders are skipped.
void index_path_programs(PathIndex& index,
                         std::optional<std::string_view> path_list = std::nullopt);

// The rule of systems whose programs carry an extension listed in PATHEXT: the keys under
// which `file_name` is indexed (the lower-cased name without its listed extension, then
// the whole lower-cased name), or none when its extension is not listed. An unset or
// empty `pathext` means ".COM;.EXE;.BAT;.CMD".
std::vector<std::string> pathext_program_keys(std::string_view file_name,
                                              std::optional<std::string_view> pathext);

// PATH split the way such systems split it: ";" separates, double quotes group a folder
// holding ";" and are removed, empty pieces are dropped.
std::vector<std::string> split_windows_path_list(std::string_view path);

}  // namespace palimar::agents
