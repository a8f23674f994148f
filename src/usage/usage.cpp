#include "usage/usage.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include "agents/catalog_match.h"
#include "agents/name_vocabulary.h"
#include "agents/sessions_list.h"
#include "common/clock.h"
#include "common/saturating.h"
#include "common/text.h"
#include "common/time.h"
#include "gateway/llm_call_log.h"
#include "store/agent_catalog.h"
#include "store/paths.h"

namespace palimar::usage {

namespace {

using common::saturating_add;

constexpr std::string_view kUnassigned = "未归属";
constexpr std::string_view kUnknownAgent = "未知";

// Grouping and the daily series both go through this label; if one of them used the raw blank
// name, the series lookup by row.project would miss those calls.
std::string project_key(const gateway::LlmCall& call) {
  return common::is_blank(call.project) ? std::string(kUnassigned) : call.project;
}

std::string agent_name(std::string_view agent) {
  return common::is_blank(agent) ? std::string(kUnknownAgent) : std::string(agent);
}

// The first ten bytes when they end on a character boundary.
std::optional<std::string_view> day_prefix(std::string_view stamp) {
  if (stamp.size() < 10) return std::nullopt;
  // A byte of the form 10xxxxxx continues a UTF-8 character, so cutting before it would split that
  // character. In "2024-05-01T08:00" the byte at index 10 is 'T', and the cut is accepted.
  if (stamp.size() > 10 && (static_cast<unsigned char>(stamp[10]) & 0xC0) == 0x80)
    return std::nullopt;
  return stamp.substr(0, 10);
}

std::optional<std::chrono::sys_days> parse_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto digits = [&](size_t from, size_t n) -> std::optional<int> {
    int v = 0;
    for (size_t i = from; i < from + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  auto y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
  if (!y || !m || !d) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(*y),
                                        std::chrono::month(static_cast<unsigned>(*m)),
                                        std::chrono::day(static_cast<unsigned>(*d))};
  // Must come before the conversion: sys_days would quietly roll 2023-02-29 on to 2023-03-01.
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days(ymd);
}

// Zero padding makes the text equal to the day prefix of a log stamp, which build_usage_series
// relies on when it looks days up by string.
std::string format_date(std::chrono::sys_days day) {
  const std::chrono::year_month_day ymd(day);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buf;
}

std::optional<int64_t> stamp_ms(std::string_view text) {
  auto t = common::parse_rfc3339(text);
  if (!t) return std::nullopt;
  return common::to_unix_millis(*t);
}

// Largest first; the stable sort keeps agents with equal tokens in the order they were first met.
void sort_row(UsageRow& row) {
  std::stable_sort(row.agents.begin(), row.agents.end(),
                   [](const AgentUsage& a, const AgentUsage& b) { return a.tokens > b.tokens; });
}

void sort_rows(std::vector<UsageRow>& rows) {
  for (UsageRow& row : rows) sort_row(row);
  std::stable_sort(rows.begin(), rows.end(), [](const UsageRow& a, const UsageRow& b) {
    return a.total_tokens > b.total_tokens;
  });
}

// Finds the agent by display name or appends a zeroed entry. The reference points into row.agents,
// so a later append to the same row may invalidate it.
AgentUsage& agent_entry(UsageRow& row, const std::string& name) {
  for (AgentUsage& a : row.agents)
    if (a.agent == name) return a;
  row.agents.push_back(AgentUsage{name, 0, 0, 0, 0});
  return row.agents.back();
}

// The last component of a working folder; none for a root or a path ending in "..".
std::optional<std::string> last_component(std::string_view cwd) {
  // Trailing separators go first, so "/work/app/" gives "app", while "/" is left empty and gives
  // none. Both slash kinds count on every platform, as logs may hold either.
  std::string_view p = common::trim(cwd);
  while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.remove_suffix(1);
  const size_t cut = p.find_last_of("/\\");
  std::string_view name = cut == std::string_view::npos ? p : p.substr(cut + 1);
  // "C:" alone is a drive root.
  if (name.empty() || name == ".." || name == "." ||
      (cut == std::string_view::npos && name.size() == 2 && name[1] == ':'))
    return std::nullopt;
  return std::string(name);
}

// usage_agent_key looks through the catalogue; a log names few agents, so each name is
// looked up once per pass.
class AgentKeys {
 public:
  const std::string& of(const std::string& name, const std::string& id = {}) {
    // The separator keeps id "ab" with name "c" apart from id "a" with name "bc".
    const std::string memo = id + '\n' + name;
    auto it = keys_.find(memo);
    if (it == keys_.end()) it = keys_.emplace(memo, usage_agent_key(name, id)).first;
    // Later insertions leave this reference valid, since unordered_map does not move its elements
    // when it rehashes.
    return it->second;
  }

 private:
  std::unordered_map<std::string, std::string> keys_;
};

}  // namespace

// Takes the larger figure, so a call whose total is missing or too small still counts in full: 100
// in, 50 out and total 0 give 150, while total 180 gives 180.
int64_t call_tokens(const gateway::LlmCall& call) {
  return std::max(saturating_add(call.input_tokens, call.output_tokens), call.total_tokens);
}

// Gives the key under which gateway calls and native sessions of one agent meet. A given id wins;
// then come the fixed gateway names, an exact catalogue name or id, and the catalogue matcher. An
// agent none of these knows keeps its normalized name as key, so its two sources can still be
// paired.
std::string usage_agent_key(std::string_view agent_name_text, std::string_view agent_id) {
  if (!common::is_blank(agent_id)) return std::string(agent_id);
  const std::string normalized = agents::normalize_agent_name(agent_name_text);
  // The names the gateway gives the agents it recognises by their user agent.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kGatewayNames = {{
      {"claude code", "claude-code"},
      {"codex", "codex"},
      {"copilot", "copilot-cli"},
      {"opencode", "opencode"},
      {"cursor", "cursor"},
  }};
  for (const auto& [name, id] : kGatewayNames)
    if (normalized == name) return std::string(id);
  const auto catalog = store::agent_catalog();
  const std::vector<store::AgentCatalogEntry> entries(catalog.begin(), catalog.end());
  for (const auto& e : entries)
    if (agents::normalize_agent_name(e.name) == normalized || e.id == agent_name_text) return e.id;
  if (auto i = agents::match_catalog_agent(agent_name_text, entries)) return entries[*i].id;
  return normalized;
}

std::vector<UsageRow> group_usage_by_project(const std::vector<const gateway::LlmCall*>& calls,
                                             const std::vector<store::Project>& projects) {
  std::vector<UsageRow> rows;
  std::unordered_map<std::string, size_t> index;
  AgentKeys keys;
  for (const gateway::LlmCall* call : calls) {
    const std::string key = project_key(*call);
    // The map holds positions, not pointers, because rows may reallocate as it grows. rows.size()
    // is the position the new row takes when it is pushed below.
    auto [it, fresh] = index.try_emplace(key, rows.size());
    if (fresh) {
      UsageRow row;
      row.project = key;
      if (!call->project_id.empty()) {
        row.project_id = call->project_id;
      } else {
        const store::Project* only = nullptr;
        size_t named = 0;
        for (const store::Project& p : projects)
          if (p.name == key) only = ++named == 1 ? &p : nullptr;
        if (named == 1 && only) row.project_id = only->id;
      }
      rows.push_back(std::move(row));
    }
    UsageRow& row = rows[it->second];
    const int64_t t = call_tokens(*call);
    row.total_tokens = saturating_add(row.total_tokens, t);
    row.gateway_tokens = saturating_add(row.gateway_tokens, t);
    row.input_tokens = saturating_add(row.input_tokens, call->input_tokens);
    row.output_tokens = saturating_add(row.output_tokens, call->output_tokens);
    row.cache_read_tokens = saturating_add(row.cache_read_tokens, call->cache_read_tokens);
    row.cache_write_tokens = saturating_add(row.cache_write_tokens, call->cache_write_tokens);
    row.calls = saturating_add<uint64_t>(row.calls, 1);
    if (call->estimated) row.estimated_calls = saturating_add<uint64_t>(row.estimated_calls, 1);
    // Failed calls (status 400 and up) are left out of this count, though they still add to calls
    // and tokens.
    if (!call->observed && call->status < 400)
      row.unobserved_calls = saturating_add<uint64_t>(row.unobserved_calls, 1);
    if (call->timestamp > row.last_at) row.last_at = call->timestamp;

    const std::string name = agent_name(call->agent);
    AgentUsage& a = agent_entry(row, name);
    a.tokens = saturating_add(a.tokens, t);
    a.gateway_tokens = saturating_add(a.gateway_tokens, t);
    a.calls = saturating_add<uint64_t>(a.calls, 1);

    // Pairs use the agent key, whereas row.agents uses the display name, so two spellings that
    // resolve to one key share a pair. add_native_session_tokens later looks sessions up here.
    UsageRow::GatewayPair& pair = row.gateway_pairs[keys.of(name)];
    pair.tokens = saturating_add(pair.tokens, t);
    // Keeps the earliest readable time; a stamp that does not parse leaves first_call_ms as it
    // was.
    if (auto ms = stamp_ms(call->timestamp))
      pair.first_call_ms = pair.first_call_ms ? std::min(*pair.first_call_ms, *ms) : *ms;
  }
  sort_rows(rows);
  return rows;
}

// Answers Unix seconds, or none for text that is not a date. At a steady offset of +08:00 (28800
// seconds) the local day starts 28800 seconds before UTC midnight.
std::optional<int64_t> local_day_start(std::string_view date) {
  const auto day = parse_date(date);
  if (!day) return std::nullopt;
  const int64_t utc_midnight =
      std::chrono::duration_cast<std::chrono::seconds>(day->time_since_epoch()).count();
  // The offset at UTC midnight may differ from the one at local midnight across a change
  // of summer time; the second look takes the one in force at the answer.
  auto at = [](int64_t seconds) {
    return common::SystemTime(
        std::chrono::duration_cast<common::SystemTime::duration>(std::chrono::seconds(seconds)));
  };
  int64_t start = utc_midnight - common::local_offset_seconds(at(utc_midnight));
  start = utc_midnight - common::local_offset_seconds(at(start));
  return start;
}

// Counts the session's tokens from first_day on; without a first day that is the whole total. For
// 1000 tokens with timed parts of 300 before the day and 500 after its start, 200 remain untimed.
// They follow the day of updated_at: 700 if it is first_day or later, otherwise 500.
int64_t session_tokens_since(const agents::AgentSession& s, const std::optional<std::string>& first_day) {
  if (!first_day) return s.tokens;
  const std::optional<int64_t> start = local_day_start(*first_day);
  int64_t timed = 0;
  int64_t inside = 0;
  for (const agents::TimedTokens& t : s.timed_tokens) {
    timed = saturating_add(timed, t.tokens);
    // If first_day is not a valid date there is no start to compare with, and the timed tokens all
    // count.
    if (!start || t.from >= *start) inside = saturating_add(inside, t.tokens);
  }
  if (const int64_t rest = common::saturating_sub(s.tokens, timed); rest != 0) {
    const auto day = day_prefix(s.updated_at);
    // ISO dates sort as text in calendar order, so no parsing is needed. A stamp without a usable
    // prefix counts the rest as inside.
    if (!day || *day >= *first_day) inside = saturating_add(inside, rest);
  }
  // The timed parts can add up to more than s.tokens; `rest` is then negative and could pull the
  // sum below zero.
  return std::max<int64_t>(0, inside);
}

// Adds the sessions the gateway has not covered to rows made by group_usage_by_project, whose
// gateway_pairs must already be filled. A session goes to the project with the deepest matching
// folder, else to its own project name, else to the last part of its working folder.
void add_native_session_tokens(std::vector<UsageRow>& rows,
                               const std::optional<std::string>& first_day,
                               const std::vector<agents::AgentSession>& sessions,
                               const std::vector<store::Project>& projects) {
  if (sessions.empty()) return;
  // The pairs as they stood before any session was added.
  struct Pair {
    std::optional<int64_t> first_call_ms;
  };
  std::map<std::pair<std::string, std::string>, Pair> gateway_pairs;
  for (const UsageRow& row : rows)
    for (const auto& [key, pair] : row.gateway_pairs)
      if (pair.tokens > 0) gateway_pairs[{row.project, key}] = Pair{pair.first_call_ms};

  std::vector<std::string> project_keys;
  project_keys.reserve(projects.size());
  for (const store::Project& p : projects)
    project_keys.push_back(store::normalize_path_key(p.path));

  // Seeded with the existing rows, so a session for a project the gateway already reported joins
  // that row instead of opening a second one.
  std::unordered_map<std::string, size_t> index;
  for (size_t i = 0; i < rows.size(); ++i) index.try_emplace(rows[i].project, i);

  bool added = false;
  AgentKeys keys;
  for (const agents::AgentSession& s : sessions) {
    if (s.tokens <= 0) continue;
    const int64_t tokens = session_tokens_since(s, first_day);
    if (tokens <= 0) continue;
    const store::Project* match = nullptr;
    const std::string key = store::normalize_path_key(s.cwd);
    if (!key.empty()) {
      size_t best = 0;
      for (size_t i = 0; i < projects.size(); ++i) {
        const std::string& pk = project_keys[i];
        if (pk.empty()) continue;
        // The separator check stops a match in mid-name: a project at "app" takes "app\src" but
        // not "apple".
        const bool hit =
            key == pk || (key.size() > pk.size() && key.starts_with(pk) && key[pk.size()] == '\\');
        // The longest key wins, so a project nested in another gets its own sessions. With equal
        // keys the later project in the list is taken.
        if (hit && pk.size() >= best) {
          best = pk.size();
          match = &projects[i];
        }
      }
    }
    std::string name;
    std::string project_id;
    if (match) {
      name = match->name;
      project_id = match->id;
    } else if (!common::is_blank(s.project)) {
      name = s.project;
    } else if (auto last = last_component(s.cwd); last && !common::is_blank(s.cwd)) {
      name = *last;
    } else {
      // With no name from any source there is no row to put the tokens in, so the session is left
      // out.
      continue;
    }
    const std::string agent = agent_name(s.agent);
    if (auto it = gateway_pairs.find({name, keys.of(agent, s.agent_id)});
        it != gateway_pairs.end()) {
      // History from before the gateway took the pair over still counts; a session
      // without a readable time cannot show that and is left to the gateway's figure.
      const auto updated = stamp_ms(s.updated_at);
      // With a first gateway call at 5000 ms, a session last updated at 4000 is added, while one
      // updated at 5000 or later is skipped as already counted. A pair with no readable call time
      // also skips the session.
      if (!it->second.first_call_ms || !updated || *updated >= *it->second.first_call_ms) continue;
    }
    auto [it, fresh] = index.try_emplace(name, rows.size());
    if (fresh) {
      UsageRow row;
      row.project = name;
      // Empty unless a registered project matched by folder.
      row.project_id = project_id;
      rows.push_back(std::move(row));
    }
    UsageRow& row = rows[it->second];
    row.total_tokens = saturating_add(row.total_tokens, tokens);
    row.native_tokens = saturating_add(row.native_tokens, tokens);
    // Sessions are counted apart from row.calls, which stays a count of gateway calls. The agent's
    // own `calls` below takes both, so the agents' calls can add up to more than row.calls.
    row.native_calls = saturating_add<uint64_t>(row.native_calls, 1);
    if (s.updated_at > row.last_at) row.last_at = s.updated_at;
    AgentUsage& a = agent_entry(row, agent);
    a.tokens = saturating_add(a.tokens, tokens);
    a.native_tokens = saturating_add(a.native_tokens, tokens);
    a.calls = saturating_add<uint64_t>(a.calls, 1);
    added = true;
  }
  // The added tokens may have changed the ranking; without additions the order from grouping still
  // holds.
  if (added) sort_rows(rows);
}

// Gives each row exactly `days` entries, oldest first and ending today, with zeros for quiet days.
// Native sessions are not part of it, so a row built from sessions alone has a series of zeros. An
// unreadable today_text leaves the rows as they were.
void build_usage_series(std::vector<UsageRow>& rows,
                        const std::vector<const gateway::LlmCall*>& calls, int64_t days,
                        const std::string& today_text) {
  days = std::max<int64_t>(days, 1);
  const auto today = parse_date(today_text);
  if (!today) return;
  // Today is one of the days, hence the minus one: 30 days ending 2024-03-30 begin on 2024-03-01.
  const std::chrono::sys_days first = *today - std::chrono::days(days - 1);
  // Project label, then date text, then the pair of tokens and calls.
  std::unordered_map<std::string, std::map<std::string, std::pair<int64_t, uint64_t>>> sums;
  for (const gateway::LlmCall* call : calls) {
    auto prefix = day_prefix(call->timestamp);
    if (!prefix) continue;
    auto date = parse_date(*prefix);
    // Drops days after today as well as those before the window, as neither has a place in the
    // series.
    if (!date || *date < first || *date > *today) continue;
    auto& cell = sums[project_key(*call)][std::string(*prefix)];
    cell.first = saturating_add(cell.first, call_tokens(*call));
    cell.second = saturating_add<uint64_t>(cell.second, 1);
  }
  for (UsageRow& row : rows) {
    row.series.clear();
    row.series.reserve(static_cast<size_t>(days));
    const auto found = sums.find(row.project);
    for (std::chrono::sys_days d = first; d <= *today; d += std::chrono::days(1)) {
      UsageDay day{format_date(d), 0, 0};
      if (found != sums.end()) {
        if (auto c = found->second.find(day.date); c != found->second.end()) {
          day.tokens = c->second.first;
          day.calls = c->second.second;
        }
      }
      row.series.push_back(std::move(day));
    }
  }
}

std::vector<TodoUsage> summarize_todo_usage(const std::vector<gateway::LlmCall>& calls) {
  std::vector<TodoUsage> out;
  std::unordered_map<std::string, size_t> index;
  for (const gateway::LlmCall& call : calls) {
    if (common::is_blank(call.todo_id)) continue;
    auto [it, fresh] = index.try_emplace(call.todo_id, out.size());
    if (fresh) out.push_back(TodoUsage{call.todo_id, 0, 0, {}});
    TodoUsage& t = out[it->second];
    t.tokens = saturating_add(t.tokens, call_tokens(call));
    t.calls = saturating_add<uint64_t>(t.calls, 1);
    if (call.timestamp > t.last_at) t.last_at = call.timestamp;
  }
  return out;
}

OrderedJson usage_rows_json(const std::vector<UsageRow>& rows) {
  // Starting from an explicit array makes an empty input come out as an empty list; the inner
  // agents and series lists do the same.
  OrderedJson out = OrderedJson::array();
  for (const UsageRow& r : rows) {
    OrderedJson agents = OrderedJson::array();
    for (const AgentUsage& a : r.agents)
      agents.push_back(OrderedJson{{"agent", a.agent},
                                   {"tokens", a.tokens},
                                   {"calls", a.calls},
                                   {"gatewayTokens", a.gateway_tokens},
                                   {"nativeTokens", a.native_tokens}});
    OrderedJson series = OrderedJson::array();
    for (const UsageDay& d : r.series)
      series.push_back(OrderedJson{{"date", d.date}, {"tokens", d.tokens}, {"calls", d.calls}});
    OrderedJson row = OrderedJson::object();
    row["project"] = r.project;
    row["projectId"] = r.project_id;
    row["totalTokens"] = r.total_tokens;
    row["inputTokens"] = r.input_tokens;
    row["outputTokens"] = r.output_tokens;
    row["calls"] = r.calls;
    row["estimatedCalls"] = r.estimated_calls;
    row["unobservedCalls"] = r.unobserved_calls;
    row["agents"] = std::move(agents);
    row["lastAt"] = r.last_at;
    row["series"] = std::move(series);
    row["gatewayTokens"] = r.gateway_tokens;
    row["nativeTokens"] = r.native_tokens;
    row["nativeCalls"] = r.native_calls;
    row["cacheReadTokens"] = r.cache_read_tokens;
    row["cacheWriteTokens"] = r.cache_write_tokens;
    out.push_back(std::move(row));
  }
  return out;
}

OrderedJson todo_usage_json(const std::vector<TodoUsage>& list) {
  OrderedJson out = OrderedJson::array();
  for (const TodoUsage& t : list)
    out.push_back(OrderedJson{
        {"todoId", t.todo_id}, {"tokens", t.tokens}, {"calls", t.calls}, {"lastAt", t.last_at}});
  return out;
}

std::string local_today() { return common::format_local(common::clock().now(), "%Y-%m-%d"); }

// Goes through a day count, so month ends and leap years come out right: 2024-03-01 shifted by -1
// gives 2024-02-29.
std::optional<std::string> shift_date(std::string_view date, int64_t delta) {
  auto d = parse_date(date);
  if (!d) return std::nullopt;
  return format_date(*d + std::chrono::days(delta));
}

std::vector<UsageRow> build_usage_summary() {
  const gateway::LlmCallList calls = gateway::load_llm_calls();
  // These pointers lead into the list held by `calls`, which therefore has to outlive both the
  // grouping and the series.
  std::vector<const gateway::LlmCall*> all;
  all.reserve(calls->size());
  for (const gateway::LlmCall& c : *calls) all.push_back(&c);
  const std::vector<store::Project> projects = store::load_projects();
  std::vector<UsageRow> rows = group_usage_by_project(all, projects);
  // Without a first day the sessions count over their whole history, as the gateway totals do; the
  // 30-day window below limits the series alone.
  add_native_session_tokens(rows, std::nullopt, agents::cached_agent_sessions(), projects);
  build_usage_series(rows, all, 30, local_today());
  return rows;
}

std::vector<TodoUsage> summarize_todo_usage() {
  // The loaded list stays alive until the call returns, and the result holds its own copies of the
  // strings.
  return summarize_todo_usage(*gateway::load_llm_calls());
}

}  // namespace palimar::usage
