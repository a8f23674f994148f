#pragma once
// File helpers shared by the injection code: reading a file as UTF-8 text while telling
// a missing file from an unreadable or non-UTF-8 one, whole-file atomic writes that keep
// the file's mode, setting a damaged state file aside, and finding marker lines.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/text.h"

namespace palimar::inject {

namespace fs = std::filesystem;

enum class TextState { kOk, kMissing, kNotUtf8, kFailed };
struct TextRead {
  TextState state = TextState::kMissing;
  std::string text;   // kOk: the text; kNotUtf8: the raw bytes
  std::string error;  // kFailed / kNotUtf8: a sentence for the user
  bool ok() const { return state == TextState::kOk; }
};
TextRead read_text(const fs::path& path);
// The text, or none when the file is missing, unreadable or not UTF-8.
std::optional<std::string> read_text_opt(const fs::path& path);

// Temp file, fsync, rename; an existing file's mode is kept and a link is written
// through to its target. Error: the system's text.
Status write_text(const fs::path& path, std::string_view text);

// Renames a state file that could not be parsed to "<name>.broken-<stamp>" beside it, so
// the next write does not destroy what it still holds. Error: the system's text.
Status move_damaged_aside(const fs::path& path);

// The sentence for a state file that exists but cannot be read.
std::string unreadable_state_file(const fs::path& path, std::string_view cause);

// The position of the first occurrence of `marker` at or after `from` that begins a line
// (at the start of the text or right after a line feed); npos when there is none. A marker
// quoted inside a line of the user's own text is thus never taken for one of ours.
size_t find_line_marker(std::string_view text, std::string_view marker, size_t from = 0);

// A path as UTF-8 text (invalid bytes replaced).
std::string path_text(const fs::path& path);
// The final name of a path as text ("" when it has none).
std::string file_name_text(const fs::path& path);

// A file time as local RFC 3339 text with whole seconds ("Z" for a zero offset).
std::string file_time_rfc3339(fs::file_time_type t);

// Current local time in the given strftime-like format ("%.3f" for milliseconds).
std::string local_stamp(std::string_view format);

bool exists_no_throw(const fs::path& path);
bool is_dir_no_throw(const fs::path& path);
bool is_file_no_throw(const fs::path& path);

// True when `inner` (after resolving) lies at or below `outer`. Both must exist.
bool path_is_within(const fs::path& inner, const fs::path& outer);

// Reads a state file that is about to be rewritten whole; `parse` answers a
// std::optional of its content. A missing or blank file answers none; a file `parse`
// refuses, or one that is not UTF-8, is set aside first and answers none. An error means
// the file could not be read (for any reason but its absence) or not be set aside: the
// caller must then leave it alone, since a rewrite would lose what it holds.
template <class Parse>
auto read_state_for_rewrite(const fs::path& path, Parse&& parse)
    -> Result<decltype(parse(std::string()))> {
  using Parsed = decltype(parse(std::string()));
  TextRead read = read_text(path);
  if (read.state == TextState::kFailed) return make_error(unreadable_state_file(path, read.error));
  if (read.state == TextState::kMissing) return Parsed{};
  if (read.ok()) {
    if (Parsed parsed = parse(read.text)) return parsed;
    if (common::is_blank(read.text)) return Parsed{};
  }
  if (Status moved = move_damaged_aside(path); !moved)
    return make_error("无法把损坏的 " + path_text(path) + " 移到一旁：" + moved.error() +
                      "（原文件未改动）");
  return Parsed{};
}

}  // namespace palimar::inject
