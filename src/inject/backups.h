#pragma once
// Copies of files that are not ours, kept in injected/backups before we change them:
// time-stamped instruction-file backups pruned per file, the meta record beside a backup
// of a global instruction file, and moving whole items into the backups folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace palimar::inject {

namespace fs = std::filesystem;

// Copies a project's instruction file to "<project>-<file>-<stamp>.bak" (both names
// passed through sanitize_file_name) and prunes that file's group to `backupKeep`
// (1..50). Only names of exactly that shape (prefix, stamp, ".bak") belong to the group,
// so one project's pruning never takes another project's backups. None when the file
// does not exist or the copy failed.
std::optional<std::string> backup_instruction_file(std::string_view project_name,
                                                   const fs::path& file);

// "<backup>.meta.json".
fs::path backup_meta_path(const fs::path& backup);
// Writes the record {name, original, createdAt, size}; failures are ignored.
void write_backup_meta(const fs::path& original, const fs::path& backup);

// Renames the item into the backups folder as "<name>-<stamp>" (a numeric suffix when that
// is taken); "移动到备份失败：{error}".
Status move_to_backups(const fs::path& source, std::string_view name);

// The stamp "%Y%m%d-%H%M%S%.3f" has exactly this shape.
bool is_millis_stamp(std::string_view text);

}  // namespace palimar::inject
