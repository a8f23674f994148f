#pragma once
// A state file that cannot be read is moved aside before anything writes defaults over
// it, so the user's data survives for inspection instead of being silently replaced.

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace palimar::store {

namespace fs = std::filesystem;

// Renames `path` to "<stem>.broken-<%Y%m%d-%H%M%S%.3f>" in its folder (with "_<n>" added
// when that name is taken, so an earlier broken copy is never replaced). Answers the
// rename's error text when the file could not be moved.
Status move_aside_broken(const fs::path& path, std::string_view stem);

// A free name in `dir` built as `prefix` + stamp + `suffix`; when taken, "_<n>" is put
// before the suffix. The stamp has no "-" of its own beyond the one between date and
// time, so the name keeps its backup group.
fs::path unique_stamped_path(const fs::path& dir, std::string_view prefix, std::string_view stamp,
                             std::string_view suffix);

}  // namespace palimar::store
