// llm-calls.jsonl: the input as the whole file through the file reader, and its first
// line through the line reader. A call that was read writes back to a line that reads as
// the same call.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/json.h"
#include "gateway/llm_call.h"
#include "gateway/llm_call_log.h"
#include "support/fuzz_home.h"

using namespace palimar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const fuzz::FuzzHome& home = fuzz::fuzz_home();
  home.write(".ostrand/llm-calls.jsonl", text);
  for (const gateway::LlmCall& call : gateway::read_llm_calls_file()) {
    auto back = gateway::llm_call_from_line(common::dump_json(gateway::llm_call_to_json(call)));
    if (!back || !(*back == call)) std::abort();
  }
  if (auto call = gateway::llm_call_from_line(text.substr(0, text.find('\n')))) {
    auto back = gateway::llm_call_from_line(common::dump_json(gateway::llm_call_to_json(*call)));
    if (!back || !(*back == *call)) std::abort();
  }
  return 0;
}
