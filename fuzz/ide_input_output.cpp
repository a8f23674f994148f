// What the IDE input helper prints: any bytes must read as a result, never crash, and a
// failure always carries a text for the user.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/ide_input.h"

using namespace palimar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const platform::IdeInputResult r = platform::parse_ide_input_output(text, 0);
  if (r.outcome == platform::IdeInputOutcome::kFailed && r.failure.empty()) std::abort();
  if (r.outcome != platform::IdeInputOutcome::kFailed && r.result.empty()) std::abort();
  return 0;
}
