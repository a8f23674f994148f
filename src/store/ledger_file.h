#pragma once
// Internals shared by the ledger's append, read and rewrite halves.

#include <string_view>
#include <vector>

#include "store/ledger_entry.h"

namespace palimar::store::detail {

// Every readable entry of the ledger's text, kind defaulted and ids set, in file order.
// The text must be valid UTF-8.
std::vector<LedgerEntry> parse_ledger_text(std::string_view text);

// Splits at LF, removing a CR right before it; a last piece is a line when not empty.
std::vector<std::string_view> split_ledger_lines(std::string_view text);

// The following run only while the ledger lock is held.

// Drops what read_ledger_text remembered for the next write_ledger_file.
void forget_pending_read();

// A ledger file replaced by a rewrite may still receive lines from agents that opened it
// before the rename. Their lines are moved into the current ledger here, at each append
// and rewrite.
void carry_lines_from_replaced_ledgers();

}  // namespace palimar::store::detail
