#pragma once
// File-system helpers shared by the session readers. None of them reports an error:
// what cannot be read gives fewer results or empty text.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/sessions_record.h"
#include "common/unique_fd.h"
#include "platform/bounded_read.h"

namespace palimar::agents {

namespace fs = std::filesystem;

// The newest files with this extension (given without the dot, case-sensitive) under
// root, at most five levels deep and `limit` many, newest last-write time first. The walk
// stops descending once more than 600 files matched.
std::vector<fs::path> find_session_files(const fs::path& root, std::string_view extension,
                                         size_t limit);

// Local RFC 3339 text in whole seconds, "Z" for a zero offset.
std::string rfc3339_seconds_local(int64_t unix_seconds);
// The file's (links followed) last-write time in that form, empty when it cannot be read.
std::string file_modified_rfc3339(const fs::path& path);
// Milliseconds since 1970 UTC in that form (the milliseconds dropped, rounding towards the
// earlier second); empty outside the representable years.
std::string millis_to_local_rfc3339(int64_t millis);

struct FileStamp {
  int64_t mtime_ns = 0;  // 0 when earlier than 1970
  uint64_t size = 0;
};
// Metadata with links followed; none when it cannot be read.
std::optional<FileStamp> file_stamp(const fs::path& path);

// A path text an agent recorded, usable for a look-up on this machine: not empty, no NUL,
// and not starting with two separators (a network share that a look-up would contact).
bool is_local_path_text(std::string_view text);
// True when the text names an existing directory (links followed); refuses texts that are
// not local path texts without touching the file system.
bool is_existing_dir_text(std::string_view text);
bool exists_text(std::string_view text);
// Directory or regular file tests on our own paths (links followed).
bool is_dir(const fs::path& p);
bool is_regular(const fs::path& p);
// A real directory, not a link to one.
bool is_dir_no_link(const fs::path& p);
// A real regular file, not a link to one.
bool is_regular_no_link(const fs::path& p);
// The real path of `file` when it is an absolute path text of a regular file inside
// `root`, links resolved on both sides (a link that leads out of the root is outside);
// none otherwise. For paths that another program's records name.
std::optional<fs::path> regular_file_within(std::string_view file, const fs::path& root);

// The last component of a path text written with "/" or "\" separators; empty when it has
// none (a root, an empty text). Trailing separators are ignored.
std::string last_component(std::string_view path_text);
// The path's file name without its last extension (a name whose only dot leads keeps it),
// as UTF-8 with invalid sequences replaced.
std::string file_stem_text(const fs::path& path);
// Path as UTF-8 text, invalid sequences replaced.
std::string path_text(const fs::path& path);

struct LineLimits {
  size_t max_bytes = 262144;
  size_t max_lines = 400;
  // true: a line that is not UTF-8 ends the file; false: it is skipped and not counted.
  bool stop_at_invalid_utf8 = true;
};
// Calls on_line for each line ("\n" ends a line, a "\r" before it is removed) of the
// file's first max_bytes, up to max_lines lines. on_line returns false to stop. False
// when the file cannot be opened.
bool for_each_limited_line(const fs::path& path, const LineLimits& limits,
                           const std::function<bool(std::string_view)>& on_line);

// A file of an agent's store, open for reading only when it is a regular file: the open
// never blocks (a FIFO named *.jsonl must not hold a worker) and the type is checked on
// the descriptor that is read. Every read is bounded by its caller.
class AgentFile {
 public:
  static std::optional<AgentFile> open(const fs::path& path);
  uint64_t size() const { return size_; }
  // Up to `max_bytes` from `offset`; fewer at the end of the file or after a read error.
  std::string read_at(uint64_t offset, size_t max_bytes) const;
  // The same into `buffer`; answers the bytes read.
  size_t read_into(uint64_t offset, char* buffer, size_t max_bytes) const;

 private:
  AgentFile(common::UniqueFd fd, uint64_t size) : fd_(std::move(fd)), size_(size) {}
  common::UniqueFd fd_;
  uint64_t size_ = 0;
};

// The last `max_bytes` of a regular file (all of a smaller one); when that is not the
// whole file, its partial first line is dropped. None when the file cannot be opened.
std::optional<std::string> read_file_tail(const fs::path& path, uint64_t max_bytes);

// Calls on_line for each line ("\n" ends a line, a "\r" before it is removed; a last line
// without "\n" counts) of a regular file's first `max_bytes`, read in blocks. on_line
// returns false to stop. False when the file cannot be opened.
bool for_each_file_line_within(const fs::path& path, uint64_t max_bytes,
                               const std::function<bool(std::string_view)>& on_line);

// platform::read_file_prefix (platform/bounded_read.h) reads the first bytes of regular files only.
// Whole-file read of a JSON document, refused beyond 16 MiB.
inline constexpr size_t kMaxJsonDocument = 16u << 20;
std::optional<std::string> read_json_document(const fs::path& path);

// Names of the entries of a folder listing in listing order; unreadable entries skipped.
// At most `limit` readable entries are returned.
std::vector<fs::directory_entry> list_entries(const fs::path& dir, size_t limit = SIZE_MAX);

// The names, in listing order, of the real directories (not links) directly inside dir
// whose names neither begin with "." nor are "node_modules".
std::vector<std::string> visible_subdirectories(const fs::path& dir);

// A session kept as one log file: id from the file's stem, the title or "（无标题会话）"
// when it is empty, the project as the last component of cwd, the file's last-write time
// and the file as the source. Tokens are left 0.
AgentSession session_from_file(const fs::path& file, std::string_view agent_id,
                               std::string_view agent, const std::string& title,
                               const std::string& cwd, uint64_t message_count);

}  // namespace palimar::agents
