#pragma once
// Whole-file reads and writes. State files are replaced in one step so that a reader
// never sees half a file: temp file beside the target, fsync, rename, mode kept.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace palimar::common {

namespace fs = std::filesystem;

// The system's error text for the last failed call (strerror of errno).
std::string errno_text(int err);

// The file's bytes. Error texts are the system's own ("No such file or directory").
Result<std::string> read_file(const fs::path& path);
// Like read_file but also distinguishes a missing file.
enum class ReadState { kOk, kMissing, kFailed };
struct FileRead {
  ReadState state;
  std::string data;   // kOk: the bytes
  std::string error;  // kFailed: the system's text
};
FileRead read_file_state(const fs::path& path);

// Up to `max_bytes` of a file that another program owns: only a regular file (a FIFO or
// device must not block or flood the reader), opened without blocking; with
// `follow_link` false a link in the last component is refused, and the type is checked on
// the descriptor that is read, so a swap after the check cannot redirect the read.
std::optional<std::string> read_regular_file_prefix(const fs::path& path, size_t max_bytes,
                                                    bool follow_link = true);

// Writes `data` to a fresh temp file in the same folder, fsyncs it, renames it over
// `path` and fsyncs the folder. An existing file's permission bits are kept; a new file
// gets `new_mode`. On failure the old file is untouched and no temp file remains.
Status write_file_atomic(const fs::path& path, std::string_view data,
                         fs::perms new_mode = fs::perms(0644));
// The same, but a `path` that is a symbolic link keeps being one: the file it leads to is
// replaced (a user's dotfiles folder often holds the real file).
Status write_file_atomic_through_link(const fs::path& path, std::string_view data);

// Removes from each folder the temp files of write_file_atomic ("<name>.tmp-<pid>-<n>-<r>")
// whose writer is gone: a crash between the write and the rename leaves them behind. A
// file counts as gone when no process has its pid, or the process that has it started
// after the file was last written (the pid was reused). Answers how many were removed.
size_t remove_stale_temp_files(const std::vector<fs::path>& dirs);

// Writes all of `data` to an open descriptor, retrying interrupted and short writes.
Status write_all_fd(int fd, std::string_view data);

// Appends to a file (created with mode 0644 when missing, not its folder).
Status append_file(const fs::path& path, std::string_view data);

// Moves a damaged file aside to `<stem>.broken-<stamp>` style names chosen by the caller;
// replaces a file of that name. Returns the error text on failure.
Status rename_replacing(const fs::path& from, const fs::path& to);

}  // namespace palimar::common
