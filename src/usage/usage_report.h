#pragma once
// The usage page's report: the calls of a window of days that pass the provider and model
// filters, grouped per project, with the choices the page offers as filters.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/sessions_record.h"
#include "agents/work_timing.h"
#include "common/json.h"
#include "gateway/llm_call.h"
#include "store/project.h"

namespace palimar::usage {

// Windows past ten years are held there: each row carries one series entry per day.
inline constexpr int64_t kMaxReportDays = 3650;
// The series length when no window is asked for.
inline constexpr int64_t kUnwindowedSeriesDays = 90;

// `provider` and `model` are the trimmed, lower-cased filters (empty: no filter).
bool keep_call_for_report(const gateway::LlmCall& call, const std::optional<std::string>& first_day,
                          std::string_view provider, std::string_view model);

struct UsageReportInput {
  std::vector<gateway::LlmCall> calls;
  std::vector<agents::AgentSession> sessions;
  std::vector<store::Project> projects;
  std::string today;
  // For the working time of the same window.
  std::vector<agents::TimingTodo> todos;
  std::vector<store::LedgerEntry> ledger;
  std::vector<agents::SessionWorkRecord> work_records;
};

// A registered project's tokens in the agents' own session logs (those worked in its
// folder), spent within the window.
struct LocalProjectTokens {
  std::string project_id;
  int64_t tokens = 0;
  uint64_t sessions = 0;
};
std::vector<LocalProjectTokens> local_project_tokens(const std::vector<agents::AgentSession>& sessions,
                                                     const std::vector<store::Project>& projects,
                                                     const std::optional<std::string>& first_day);

// `days` below 1 means no window; above kMaxReportDays it is held there. Beside the rows
// and the choices, the answer carries the figures the page would otherwise take all-time
// from the snapshot: "timing" (ProjectTiming rows) and "local" (each registered
// project's session tokens), both over the window and unfiltered, as sessions and
// ledger entries name no provider or model.
OrderedJson usage_report(const UsageReportInput& input, int64_t days, std::string_view provider,
                         std::string_view model);
// The same over the log read afresh, the cached sessions, the registered projects and the
// todos and ledger given.
OrderedJson usage_report(int64_t days, std::string_view provider, std::string_view model,
                         std::vector<agents::TimingTodo> todos, std::vector<store::LedgerEntry> ledger);

}  // namespace palimar::usage
