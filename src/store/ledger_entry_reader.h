#pragma once
// The reader behind ledger_entry_from_text: one pass over the line's text that fills a
// LedgerEntry directly, with the strictness of the system's JSON reader (BOM refused,
// depth limit, invalid UTF-8 and lone surrogate escapes refused, integers keeping their
// kind). A whole-ledger read parses hundreds of megabytes, which a JSON tree per line
// would make several times slower.

#include <string_view>

#include "common/result.h"
#include "store/ledger_entry.h"

namespace palimar::store::detail {

// `utf8_checked`: the caller has already validated the whole text as UTF-8, so the
// reader skips that check inside strings.
Result<LedgerEntry> read_entry_text(std::string_view text, bool utf8_checked);

// The same, filling an empty entry in place without an error text (whole-ledger reads).
// On false the entry holds whatever was read before the fault.
bool read_entry_into(std::string_view text, bool utf8_checked, LedgerEntry& out);

// The same grammar for any JSON value; a key repeated in an object keeps its later value,
// as the entry's unknown keys do.
Result<Json> read_json_lenient(std::string_view text);

}  // namespace palimar::store::detail

namespace palimar::store::detail {

// True for every key that fills a field of the entry, aliases included.
bool is_entry_key(std::string_view key);

}  // namespace palimar::store::detail
