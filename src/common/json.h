#pragma once
// The one strict JSON reader of the system, and the writers.
//
// nlohmann's own parser accepts things the system's formats refuse (a byte-order mark,
// duplicate keys, unlimited nesting), so every read goes through parse_json here.
// `Json` keeps object keys in byte order (ledger lines, JSON-RPC lines); `OrderedJson`
// keeps field order (answers, records written field by field).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace palimar {
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
}  // namespace palimar

namespace palimar::common {

struct JsonReadOptions {
  // Nesting deeper than this is refused (arrays and objects both count).
  size_t max_depth = 128;
  // A key repeated in the outermost object replaces the earlier value instead of being
  // refused, for files that are maps written by hand or by older versions. Inner objects
  // stay strict.
  bool top_level_last_wins = false;
};

// Exactly one JSON value, optionally surrounded by JSON white space (space, tab, LF, CR).
// Refused: a byte-order mark, a key repeated within one object, nesting beyond the limit,
// invalid UTF-8 and lone surrogate escapes. Integers keep their kind (unsigned when not
// negative, signed otherwise); an integer beyond 64 bits becomes a floating-point number.
Result<Json> parse_json(std::string_view text, const JsonReadOptions& options = {});
Result<OrderedJson> parse_ordered_json(std::string_view text, const JsonReadOptions& options = {});

// Compact text. Invalid UTF-8 inside strings is replaced by U+FFFD instead of throwing.
std::string dump_json(const Json& value);
std::string dump_json(const OrderedJson& value);
// Two-space indented text, no line break after the last brace.
std::string dump_json_pretty(const Json& value);
std::string dump_json_pretty(const OrderedJson& value);
// A JSON string literal for the text (quotes included), UTF-8 kept, invalid bytes replaced.
std::string quote_json(std::string_view text);

// ---- Typed reading with the reader's own causes ----
// Causes read "invalid type: <found>, expected <wanted>" or
// "invalid value: <found>, expected <wanted>", e.g.
//   invalid type: floating point `2.5`, expected u64
//   invalid value: integer `70000`, expected u16

// The found part: `string "x"`, `integer `5``, `floating point `2.5``, `boolean `true``,
// `null`, `sequence`, `map`.
template <class J>
std::string describe_json_value(const J& value);

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);

template <class J>
Result<std::string> read_string(const J& v);
template <class J>
Result<bool> read_bool(const J& v);
template <class J>
Result<uint64_t> read_u64(const J& v, std::string_view expected = "u64");
template <class J>
Result<uint32_t> read_u32(const J& v);
template <class J>
Result<uint16_t> read_u16(const J& v);
template <class J>
Result<int64_t> read_i64(const J& v);
template <class J>
Result<double> read_f64(const J& v);
template <class J>
Result<std::vector<std::string>> read_string_list(const J& v);

// The number formatted as the reader describes it, in plain decimal: 2.5 -> "2.5",
// 120 -> "120.0", 1e20 -> "100000000000000000000.0".
std::string format_float_for_message(double value);

}  // namespace palimar::common
