// The strict JSON reader: any bytes, and what it accepts must survive its own writer.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/json.h"

using palimar::common::dump_json;
using palimar::common::parse_json;
using palimar::common::parse_ordered_json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = parse_json(text, {.max_depth = 32});
  auto ordered = parse_ordered_json(text, {.max_depth = 32});
  // The two flavours differ only in how they keep keys, never in what they accept.
  if (static_cast<bool>(value) != static_cast<bool>(ordered)) std::abort();
  if (!value) return 0;
  // Written text reads back as the same value (NaN cannot be written, so never read).
  auto again = parse_json(dump_json(*value), {.max_depth = 32});
  if (!again || *again != *value) std::abort();
  auto ordered_again = parse_ordered_json(dump_json(*ordered), {.max_depth = 32});
  if (!ordered_again || *ordered_again != *ordered) std::abort();
  return 0;
}
