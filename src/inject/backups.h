#pragma once
// Copies of files that are not ours, kept in injected/backups before we change them:
// time-stamped instruction-file backups pruned per file, and moving whole items into the
// backups folder. The copies and their meta records are made by the store's backup
// writer; this adds the naming and the per-file pruning of injection.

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
// so one project's pruning never takes another project's backups. `name_source` gives
// the file name (the name the project uses, when `file` is where a link leads). Answers
// the backup's path, none when there is no file to copy, or "备份原文件失败：{error}"
// when a copy was needed and could not be made: the caller must then leave the file alone.
Result<std::optional<std::string>> backup_instruction_file(std::string_view project_name,
                                                           const fs::path& file,
                                                           const fs::path& name_source = {});

// Renames the item into the backups folder as "<name>-<stamp>" (a numeric suffix when that
// is taken); "移动到备份失败：{error}".
Status move_to_backups(const fs::path& source, std::string_view name);

// The stamp "%Y%m%d-%H%M%S%.3f" has exactly this shape, optionally followed by "_<n>"
// (the store's writer adds that when two copies fall in one millisecond).
bool is_millis_stamp(std::string_view text);

}  // namespace palimar::inject
