// An agent's result file: any bytes. What is accepted has one of the two statuses and an
// agent name.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "work/inbox.h"

using namespace palimar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto result = work::parse_todo_result(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!result) return 0;
  if (result->status != "done" && result->status != "failed") std::abort();
  return 0;
}
