// The usage scanner of Claude Code log lines against the full parse of the same bytes:
// they accept the same lines and read the same usage from them.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agents/sessions_usage_scan.h"

using palimar::agents::parse_usage_line_fully;
using palimar::agents::UsageLine;
using palimar::agents::UsageLineScanner;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  static UsageLineScanner scanner;  // reused, as the reader does across a log's lines
  UsageLine fast, full;
  const bool fast_ok = scanner.scan(line, fast);
  const bool full_ok = parse_usage_line_fully(line, full);
  if (fast_ok != full_ok) std::abort();
  if (fast_ok && !(fast == full)) std::abort();
  return 0;
}
