#include "usage/usage_report.h"

#include <algorithm>
#include <set>

#include "agents/sessions_list.h"
#include "common/text.h"
#include "gateway/llm_call_log.h"
#include "usage/usage.h"

namespace palimar::usage {

namespace {

std::string filter_text(std::string_view raw) { return common::to_lower(common::trim(raw)); }

}  // namespace

bool keep_call_for_report(const gateway::LlmCall& call, const std::optional<std::string>& first_day,
                          std::string_view provider, std::string_view model) {
  if (first_day) {
    const std::string_view t = call.timestamp;
    const bool dated =
        t.size() >= 10 && (t.size() == 10 || (static_cast<unsigned char>(t[10]) & 0xC0) != 0x80);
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
  if (days >= 1) first_day = shift_date(input.today, -(days - 1));
  const std::string provider = filter_text(provider_arg);
  const std::string model = filter_text(model_arg);

  std::vector<const gateway::LlmCall*> kept;
  std::set<std::string> providers;
  std::set<std::string> models;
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
  return out;
}

OrderedJson usage_report(int64_t days, std::string_view provider, std::string_view model) {
  UsageReportInput input;
  input.calls = gateway::read_llm_calls_file();
  input.sessions = agents::cached_agent_sessions();
  input.projects = store::load_projects();
  input.today = local_today();
  return usage_report(input, days, provider, model);
}

}  // namespace palimar::usage
