#pragma once
// Internals shared by the ledger's append, read and rewrite halves.

#include <filesystem>
#include <mutex>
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

// Appends `data` (whole lines) to the open ledger so that it starts on a line of its own:
// when the file's last byte is not LF, one goes first, or a line another writer left
// without its end would swallow the first of ours and both would be lost.
Status append_as_lines(int fd, std::string_view data);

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
