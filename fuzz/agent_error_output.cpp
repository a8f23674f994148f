// The end of an agent's error output as the launch script keeps it: any bytes, cut
// anywhere, become one line of valid UTF-8 without control characters, within the limit.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/text.h"
#include "work/run_failure.h"

using namespace palimar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string tail = work::error_output_tail(bytes);
  if (!common::is_valid_utf8(tail)) std::abort();
  if (common::count_code_points(tail) > work::kErrorTailChars) std::abort();
  for (unsigned char c : tail)
    if (c < 0x20 || c == 0x7f) std::abort();
  if (tail != std::string(common::trim(tail))) std::abort();
  return 0;
}
