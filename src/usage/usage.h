#pragma once
// Token usage per project and per todo, from the gateway's call log (gateway tokens) and
// the token counts in the agents' own session logs (native tokens). Nothing here keeps
// state; every figure is computed from the calls and sessions it is handed.
//
// An agent whose calls run through the gateway also logs the same work in its own
// session files, so a session is left out when its (project, agent) pair already has
// gateway tokens and the session was last active at or after that pair's first call.
// Agents are compared by their catalogue id: the gateway and the session readers name
// the same agent in two vocabularies ("Codex" and "Codex CLI").

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/sessions_record.h"
#include "common/json.h"
#include "gateway/llm_call.h"
#include "store/project.h"

namespace palimar::usage {

struct AgentUsage {
  std::string agent;
  int64_t tokens = 0;
  uint64_t calls = 0;
  int64_t gateway_tokens = 0;
  int64_t native_tokens = 0;
};

struct UsageDay {
  std::string date;
  int64_t tokens = 0;
  uint64_t calls = 0;
};

struct UsageRow {
  std::string project;
  std::string project_id;
  int64_t total_tokens = 0;
  int64_t input_tokens = 0;
  int64_t output_tokens = 0;
  uint64_t calls = 0;
  uint64_t estimated_calls = 0;
  uint64_t unobserved_calls = 0;
  std::vector<AgentUsage> agents;
  std::string last_at;
  std::vector<UsageDay> series;
  int64_t gateway_tokens = 0;
  int64_t native_tokens = 0;
  uint64_t native_calls = 0;
  int64_t cache_read_tokens = 0;
  int64_t cache_write_tokens = 0;

  // Not written out: per canonical agent key, the gateway tokens and the earliest call
  // instant (ms since the epoch; none when no call of the pair carries a readable stamp).
  struct GatewayPair {
    int64_t tokens = 0;
    std::optional<int64_t> first_call_ms;
  };
  std::map<std::string, GatewayPair, std::less<>> gateway_pairs;
};

struct TodoUsage {
  std::string todo_id;
  int64_t tokens = 0;
  uint64_t calls = 0;
  std::string last_at;
};

// The larger of input + output and total, held at the type's limits.
int64_t call_tokens(const gateway::LlmCall& call);

// The catalogue id an agent name stands for: `agent_id` when given, else the gateway's
// own names, else the catalogue's best match, else the normalized name.
std::string usage_agent_key(std::string_view agent_name, std::string_view agent_id = {});

std::vector<UsageRow> group_usage_by_project(const std::vector<const gateway::LlmCall*>& calls,
                                             const std::vector<store::Project>& projects);

// The instant (seconds since 1970) the local day `date` ("%Y-%m-%d") begins; none when
// the text is no date.
std::optional<int64_t> local_day_start(std::string_view date);

// The session's tokens spent on or after `first_day` ("%Y-%m-%d"; none: all of them). A
// usage line with its own time counts by that time; the rest by the session's
// `updated_at`, counting when that has no readable day.
int64_t session_tokens_since(const agents::AgentSession& session,
                             const std::optional<std::string>& first_day);

// Adds the sessions' tokens spent on or after `first_day` ("%Y-%m-%d").
void add_native_session_tokens(std::vector<UsageRow>& rows,
                               const std::optional<std::string>& first_day,
                               const std::vector<agents::AgentSession>& sessions,
                               const std::vector<store::Project>& projects);

// Replaces every row's series with `days` (at least 1) days ending on `today`.
void build_usage_series(std::vector<UsageRow>& rows,
                        const std::vector<const gateway::LlmCall*>& calls, int64_t days,
                        const std::string& today);

std::vector<TodoUsage> summarize_todo_usage(const std::vector<gateway::LlmCall>& calls);

OrderedJson usage_rows_json(const std::vector<UsageRow>& rows);
OrderedJson todo_usage_json(const std::vector<TodoUsage>& list);

// The local calendar date of the process clock, "%Y-%m-%d".
std::string local_today();
// `date` moved by `delta` days; none when `date` does not read as "%Y-%m-%d".
std::optional<std::string> shift_date(std::string_view date, int64_t delta);

// The dashboard's figures: every call of the log and every cached session, the series
// over the last 30 days.
std::vector<UsageRow> build_usage_summary();
std::vector<TodoUsage> summarize_todo_usage();

}  // namespace palimar::usage
