#pragma once
// One line of ledger.jsonl. The reader accepts any missing key and is strict about the
// types of the keys it knows; unknown keys survive in `extra`.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace palimar::store {

struct ChangeScale {
  int64_t lines = 0;
  int64_t files = 0;
  bool operator==(const ChangeScale&) const = default;
};

struct Attachment {
  std::string name;
  std::string path;
  std::string mime;
  uint64_t size = 0;
  std::string kind;  // "image", "video" or "file"
  bool operator==(const Attachment&) const = default;
};

struct LedgerEntry {
  std::string id;
  std::string kind;
  std::string timestamp;
  std::string project;
  std::string agent;
  std::string summary;
  std::string version_tag;
  std::vector<std::string> files_touched;
  std::string next_step;
  std::optional<ChangeScale> change_scale;
  std::string message;
  std::string content;
  std::vector<Attachment> attachments;
  std::string todo_id;
  std::string status;
  std::string source;
  std::vector<std::string> depends_on;
  // Keys of the line that are none of the above, in byte order of their names. The
  // writers skip a key here that names a field or an alias ("type", "todo_id", ...).
  std::map<std::string, Json> extra;

  bool operator==(const LedgerEntry&) const = default;
};

// Counts, per line text, how many earlier lines of one pass got a legacy id.
using OccurrenceMap = std::unordered_map<std::string, uint64_t>;

// Reads one line's text: exactly one JSON object, aliases and strict types. A field given
// twice (also under two of its names) is an error; an unknown key given twice keeps its
// later value. Kind and id are left as read (the ledger readers default them).
Result<LedgerEntry> ledger_entry_from_text(std::string_view text);
// The same rules for a value that a command or the phone sends.
Result<LedgerEntry> ledger_entry_from_json(const Json& value);

// Generic object, keys in byte order; what a ledger line holds: all 17 fields (change
// scale null when absent), then the extra keys. Does not fail in practice.
Result<Json> ledger_entry_to_value(const LedgerEntry& entry);
// Field order, for answers and the snapshot.
OrderedJson ledger_entry_to_ordered(const LedgerEntry& entry);

// The derived id of a line without one; `trimmed_line` is the line's text with white
// space (and in read_ledger leading U+FEFF) removed. Updates the map.
std::string legacy_entry_id(std::string_view trimmed_line, OccurrenceMap& occurrences);

// Keys "kind", "mime", "name", "path", "size" (byte order) / field order.
Json attachment_to_value(const Attachment& attachment);
OrderedJson attachment_to_ordered(const Attachment& attachment);
// An object: the five keys with their types (size an unsigned 64-bit integer); missing
// ones empty or 0, other keys dropped.
Result<Attachment> attachment_from_json(const Json& value);
// An array of such objects; anything else is an error.
Result<std::vector<Attachment>> parse_attachments(const Json& value);

}  // namespace palimar::store
