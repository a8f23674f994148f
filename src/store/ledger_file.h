#pragma once
// Internals shared by the ledger's append, read and rewrite halves.

#include <optional>
#include <string_view>
#include <vector>

#include "store/ledger_entry.h"

namespace palimar::store::detail {

// Every readable entry of the ledger's text, kind defaulted and ids set, in file order;
// none when the text is not valid UTF-8.
std::optional<std::vector<LedgerEntry>> parse_ledger_text(std::string_view text);

// The lines of a stretch of ledger text read as entries, one slot per line. Large stretches are
// read on several threads; the caller walks the slots in order.
struct LineReads {
  std::vector<std::string_view> raw;   // the line without its line end
  std::vector<std::string_view> text;  // trimmed (and stripped of leading U+FEFF when asked)
  std::vector<LedgerEntry> entry;
  std::vector<uint8_t> ok;  // 1 when the text read as an entry
};
struct LineReadOptions {
  bool check_utf8 = false;  // refuse the whole stretch when any line is not UTF-8
  bool strip_boms = false;  // remove U+FEFF at the start of each trimmed line
};
// False only when check_utf8 finds invalid UTF-8.
bool read_lines(std::string_view text, const LineReadOptions& options, LineReads& out);

// The following run only while the ledger lock is held.

// Drops what read_ledger_text remembered for the next write_ledger_file.
void forget_pending_read();

// A ledger file replaced by a rewrite may still receive lines from agents that opened it
// before the rename. Their lines are moved into the current ledger here, at each append
// and rewrite.
void carry_lines_from_replaced_ledgers();

}  // namespace palimar::store::detail
