/*
 * Turns calls, sessions and projects into the usage page's JSON, with the live overload gathering
 * the inputs and handing them to the pure-looking one above it. One first day is worked out per
 * report and given to the call filter, the session sums and the timing, so their figures cover the
 * same window. Calls are grouped into rows first, session tokens are added to those rows next, and
 * the daily series comes last so that it is built over the rows as they then stand.
 */
#include "usage/usage_report.h"

#include <algorithm>
#include <set>

#include "agents/executable_lookup.h"
#include "agents/sessions_list.h"
#include "common/saturating.h"
#include "common/text.h"
#include "gateway/llm_call_log.h"
#include "store/paths.h"
#include "usage/usage.h"

namespace palimar::usage {

namespace {

// A filter of blanks alone becomes empty, which keep_call_for_report takes as no filter.
std::string filter_text(std::string_view raw) { return common::to_lower(common::trim(raw)); }

}  // namespace

std::vector<LocalProjectTokens> local_project_tokens(const std::vector<agents::AgentSession>& sessions,
                                                     const std::vector<store::Project>& projects,
                                                     const std::optional<std::string>& first_day) {
  std::vector<LocalProjectTokens> out;
  out.reserve(projects.size());
  // Every project gets an entry, even with zero tokens. Sessions are matched per project, so one
  // worked in a folder inside two nested projects counts for both.
  for (const store::Project& p : projects) {
    LocalProjectTokens local{p.id, 0, 0};
    const std::string dir = store::normalize_path_key(p.path);
    for (const agents::AgentSession& s : sessions) {
      if (s.tokens <= 0 || dir.empty() || !agents::path_within_key(dir, s.cwd)) continue;
      const int64_t tokens = session_tokens_since(s, first_day);
      // A session with nothing spent inside the window must not raise the session count either.
      if (tokens <= 0) continue;
      local.tokens = common::saturating_add(local.tokens, tokens);
      ++local.sessions;
    }
    out.push_back(std::move(local));
  }
  return out;
}

bool keep_call_for_report(const gateway::LlmCall& call, const std::optional<std::string>& first_day,
                          std::string_view provider, std::string_view model) {
  if (first_day) {
    const std::string_view t = call.timestamp;
    // A byte of the form 10xxxxxx at index 10 continues a UTF-8 character, so the first ten bytes
    // would end inside it and are no date. Undated calls stay in the window.
    const bool dated =
        t.size() >= 10 && (t.size() == 10 || (static_cast<unsigned char>(t[10]) & 0xC0) != 0x80);
    // Zero-padded dates sort as text in calendar order: "2025-03-09" is below "2025-03-10" and is
    // dropped.
    if (dated && t.substr(0, 10) < *first_day) return false;
  }
  if (!provider.empty() && common::to_lower(call.provider) != provider) return false;
  if (!model.empty() && common::to_lower(call.model) != model) return false;
  return true;
}

OrderedJson usage_report(const UsageReportInput& input, int64_t days, std::string_view provider_arg,
                         std::string_view model_arg) {
  days = std::min(days, kMaxReportDays);
  std::optional<std::string> first_day;
  // Today counts as one of the days: 7 days ending 2025-03-10 shift by -6 and start on 2025-03-04.
  if (days >= 1) first_day = shift_date(input.today, -(days - 1));
  const std::string provider = filter_text(provider_arg);
  const std::string model = filter_text(model_arg);

  std::vector<const gateway::LlmCall*> kept;
  std::set<std::string> providers;
  std::set<std::string> models;
  // The choices are gathered before the filter runs, so picking one provider does not empty the
  // list of the others. `kept` points into input.calls, which must stay unchanged until the series
  // is built.
  for (const gateway::LlmCall& call : input.calls) {
    if (!common::is_blank(call.provider)) providers.insert(call.provider);
    if (!common::is_blank(call.model) && call.model != "unknown") models.insert(call.model);
    if (keep_call_for_report(call, first_day, provider, model)) kept.push_back(&call);
  }
  std::vector<UsageRow> rows = group_usage_by_project(kept, input.projects);
  if (provider.empty() && model.empty())
    add_native_session_tokens(rows, first_day, input.sessions, input.projects);
  build_usage_series(rows, kept, days >= 1 ? days : kUnwindowedSeriesDays, input.today);

  OrderedJson out = OrderedJson::object();
  out["projects"] = usage_rows_json(rows);
  out["providers"] = OrderedJson(std::vector<std::string>(providers.begin(), providers.end()));
  out["models"] = OrderedJson(std::vector<std::string>(models.begin(), models.end()));
  out["timing"] = project_timing_json(compute_project_timing(
      input.projects, input.todos, input.ledger, input.work_records, first_day));
  OrderedJson local = OrderedJson::array();
  for (const LocalProjectTokens& l :
       local_project_tokens(input.sessions, input.projects, first_day))
    local.push_back(
        OrderedJson{{"projectId", l.project_id}, {"tokens", l.tokens}, {"sessions", l.sessions}});
  out["local"] = std::move(local);
  return out;
}

OrderedJson usage_report(int64_t days, std::string_view provider, std::string_view model,
                         std::vector<agents::TimingTodo> todos, std::vector<store::LedgerEntry> ledger) {
  UsageReportInput input;
  input.calls = gateway::read_llm_calls_file();
  input.sessions = agents::cached_agent_sessions();
  input.projects = store::load_projects();
  input.today = local_today();
  input.todos = std::move(todos);
  input.ledger = std::move(ledger);
  input.work_records = agents::session_work_records();
  return usage_report(input, days, provider, model);
}

}  // namespace palimar::usage
