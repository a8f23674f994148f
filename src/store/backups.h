#pragma once
// The copies in the backups folder: the history of restorable ones (those with a
// ".meta.json" record beside them), restoring one over its original path, and pruning
// the folder to a number of copies per name group.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace palimar::store {

namespace fs = std::filesystem;

struct HistoryEntry {
  std::string name;        // the copy's file name
  std::string original;    // full path of the file that was copied
  std::string created_at;  // RFC 3339 local time with milliseconds
  uint64_t size = 0;
  bool operator==(const HistoryEntry&) const = default;
};

// Keys name, original, createdAt, size in that order.
OrderedJson history_entry_to_value(const HistoryEntry& entry);
// All four keys required with their exact types, other keys ignored, nothing after
// the object.
Result<HistoryEntry> read_history_meta(std::string_view text);

// The copy's path with ".meta.json" appended.
fs::path backup_meta_path(const fs::path& copy);
// Writes the record of a copy just made (pretty JSON); failures are ignored.
void write_backup_meta(const fs::path& original, const fs::path& copy);

// A text as it stands in a backup's file name: unchanged (blanks, punctuation and any
// script kept), except what cannot stand in a file name: "/" and NUL become "_", and a
// text that is "." or ".." as a whole becomes "_" or "__".
std::string backup_name_part(std::string_view text);

// Copies `source` into the backups folder (created when missing) as `prefix` + the
// clock's local stamp + `suffix`, never over an earlier copy, keeping the source's
// last-write time. Answers the copy's path, or the system's error text.
Result<fs::path> copy_into_backups(const fs::path& source, std::string_view prefix,
                                   std::string_view suffix);

// The readable records of the backups folder, in listing order.
std::vector<HistoryEntry> list_history_entries();

struct PruneResult {
  uint64_t removed = 0;
  uint64_t freed = 0;
};
// Keeps the newest `keep` files (0 counts as 1) of each name group: the name split at
// "-" without its last two pieces, or the whole name when it has fewer than three.
// Never fails; files that cannot be deleted are skipped and not counted.
PruneResult prune_backups(uint64_t keep);
// The group key of a file name, as prune_backups uses it.
std::string backup_group_key(std::string_view file_name);

// ---- Commands (none is limited to the main window) ----

// Newest first by createdAt; limit absent means 50, clamped to 1..200.
Result<OrderedJson> list_history(std::optional<uint64_t> limit);
// Needs `manage`. Saves the current file as a "restore-" copy first; answers
// "已还原 <path>".
Result<std::string> restore_history(std::string_view name);
// {"removed": n, "freed": bytes}.
Result<OrderedJson> cleanup_backups(uint64_t keep);

}  // namespace palimar::store
