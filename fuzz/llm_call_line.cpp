// llm-calls.jsonl: the input as the whole file through the file reader, and its first
// line through the line reader. A call that was read writes back to a line that reads as
// the same call. The calls read then go through every usage figure, whose sums must hold
// at their limits whatever the counts say.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/json.h"
#include "gateway/llm_call.h"
#include "gateway/llm_call_log.h"
#include "support/fuzz_home.h"
#include "usage/usage.h"
#include "usage/usage_report.h"

using namespace palimar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const fuzz::FuzzHome& home = fuzz::fuzz_home();
  home.write(".ostrand/llm-calls.jsonl", text);
  const std::vector<gateway::LlmCall> calls = gateway::read_llm_calls_file();
  for (const gateway::LlmCall& call : calls) {
    auto back = gateway::llm_call_from_line(common::dump_json(gateway::llm_call_to_json(call)));
    if (!back || !(*back == call)) std::abort();
  }
  std::vector<const gateway::LlmCall*> all;
  for (const gateway::LlmCall& call : calls) all.push_back(&call);
  std::vector<usage::UsageRow> rows = usage::group_usage_by_project(all, {});
  usage::build_usage_series(rows, all, 3, "2025-03-10");
  for (const usage::UsageRow& row : rows) {
    if (row.series.size() != 3) std::abort();
    // Every call lands in exactly one agent of its row.
    uint64_t agent_calls = 0;
    for (const usage::AgentUsage& a : row.agents) agent_calls += a.calls;
    if (agent_calls != row.calls) std::abort();
  }
  (void)usage::usage_rows_json(rows);
  (void)usage::todo_usage_json(usage::summarize_todo_usage(calls));
  usage::UsageReportInput report;
  report.calls = calls;
  report.today = "2025-03-10";
  (void)usage::usage_report(report, 7, "openai", "");
  if (auto call = gateway::llm_call_from_line(text.substr(0, text.find('\n')))) {
    auto back = gateway::llm_call_from_line(common::dump_json(gateway::llm_call_to_json(*call)));
    if (!back || !(*back == *call)) std::abort();
  }
  return 0;
}
