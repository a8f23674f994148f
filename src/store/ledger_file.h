#pragma once
// Internals shared by the ledger's append, read and rewrite halves.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "store/ledger_entry.h"

namespace palimar::store::detail {

// The process-wide ledger lock behind lock_ledger.
std::mutex& ledger_mutex();

// Every readable entry of the ledger's text, kind defaulted and ids set, in file order.
// A line that is not valid UTF-8 is unreadable like any other that does not parse.
std::vector<LedgerEntry> parse_ledger_text(std::string_view text);

// The lines of a stretch of ledger text read as entries, one slot per line. Large stretches are
// read on several threads; the caller walks the slots in order.
struct LineReads {
  std::vector<std::string_view> raw;   // the line without its line end
  std::vector<std::string_view> text;  // trimmed (and stripped of leading U+FEFF when asked)
  std::vector<LedgerEntry> entry;
  std::vector<uint8_t> ok;  // 1 when the text is valid UTF-8 and read as an entry
};
struct LineReadOptions {
  bool strip_boms = false;  // remove U+FEFF at the start of each trimmed line
};
void read_lines(std::string_view text, const LineReadOptions& options, LineReads& out);

// How long a line of ours waits behind another writer's unfinished line for its end.
inline constexpr std::chrono::milliseconds kLineEndWait{1000};

// Appends `data` (whole lines, ending in LF) to the open ledger (O_RDWR | O_APPEND) in one
// write, never inside another writer's line: behind an unfinished last line it first waits
// up to `tail_wait` for its end (one that already reads as a whole entry, or never ends
// in time, is ended by an LF of ours and stays a line of its own), and a piece of theirs
// that lands just before ours is followed by the rest of their line, moved in front of
// ours. A write that fails leaves nothing of itself; its error is the system's text.
Status append_whole_lines(int fd, std::string_view data,
                          std::chrono::milliseconds tail_wait = kLineEndWait);

// A file by its identity, which stays the same when its name is taken by another.
struct FileKey {
  dev_t dev = 0;
  ino_t ino = 0;
};
// For each of `files`, whether a process has it open for writing, looking only at
// descriptors whose link names something containing `name` (the file's name when
// opened); in this process the descriptors in `own_fds` are not counted. Nothing when the
// table of open files cannot be read.
std::optional<std::vector<bool>> open_for_writing(const std::vector<FileKey>& files,
                                                  const std::string& name,
                                                  const std::vector<int>& own_fds);

// The following two run only while the ledger lock is held.

// Drops what read_ledger_text remembered for the next write_ledger_file.
void forget_pending_read();

// A ledger file replaced by a rewrite may still receive lines from agents that opened it
// before the rename. Their whole lines are moved into the ledger that replaced it here;
// with `everything`, also a last line still without its end, and the files are closed.
void carry_lines_from_replaced_ledgers(bool everything = false);

// Takes the ledger lock only when it is free and then carries over; a thread holding the
// lock carries over itself. For readers, which never wait for the lock.
void carry_lines_if_idle();

}  // namespace palimar::store::detail
