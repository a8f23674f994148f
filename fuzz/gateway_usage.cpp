// The usage a forwarded answer or a usage report carries: the first byte picks an event
// stream, a JSON answer (with the status from the next two bytes) or a report body; the
// rest is that body. Every recorded call reads back from llm-calls.jsonl, exactly once.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "common/clock.h"
#include "common/json.h"
#include "gateway/llm_call.h"
#include "gateway/llm_call_log.h"
#include "gateway/usage_recorder.h"
#include "support/fuzz_home.h"

using namespace palimar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  (void)fuzz::fuzz_home();
  std::error_code ec;
  std::filesystem::remove(gateway::llm_calls_path(), ec);

  const uint8_t mode = data[0] % 3;
  const std::string_view body(reinterpret_cast<const char*>(data) + 3, size - 3);
  if (mode == 2) {
    auto report = common::parse_json(body);
    if (!report) return 0;
    gateway::record_reported_usage(*report);
  } else {
    gateway::ProxiedCallInfo info;
    info.project = "shop";
    info.user_agent = "claude-cli/1.0";
    info.provider = "anthropic";
    info.started_at = common::clock().steady_now();
    info.stream = mode == 0;
    info.status = mode == 0 ? 200 : static_cast<uint16_t>(data[1] << 8 | data[2]);
    gateway::record_proxied_usage(info, body);
  }
  const auto calls = gateway::read_llm_calls_file();
  if (calls.size() != 1) std::abort();
  return 0;
}
