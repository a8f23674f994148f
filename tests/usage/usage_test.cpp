// Usage figures from call records and sessions built in the test.
#include "usage/usage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <map>

#include "common/time.h"
#include "support/scoped_clock.h"
#include "support/scoped_env.h"
#include "usage/usage_report.h"

namespace palimar::usage {
namespace {

using gateway::LlmCall;

// Marks the call as observed, so a test of unobserved calls has to switch that off. The default
// stamp lies on 2025-03-10, which the series and report tests use as today.
LlmCall call(std::string project, std::string agent, int64_t in, int64_t out, int64_t total,
             std::string ts = "2025-03-10T10:00:00+08:00") {
  LlmCall c;
  c.project = std::move(project);
  c.agent = std::move(agent);
  c.input_tokens = in;
  c.output_tokens = out;
  c.total_tokens = total;
  c.timestamp = std::move(ts);
  c.observed = true;
  return c;
}

// The result points into `calls`, so that vector must outlive it and must not grow meanwhile.
std::vector<const LlmCall*> ptrs(const std::vector<LlmCall>& calls) {
  std::vector<const LlmCall*> out;
  for (const LlmCall& c : calls) out.push_back(&c);
  return out;
}

store::Project project(std::string id, std::string name, std::string path = "") {
  store::Project p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.path = std::move(path);
  return p;
}

agents::AgentSession session(std::string agent_id, std::string agent, std::string project_name,
                             std::string cwd, int64_t tokens, std::string updated = "") {
  agents::AgentSession s;
  s.agent_id = std::move(agent_id);
  s.agent = std::move(agent);
  s.project = std::move(project_name);
  s.cwd = std::move(cwd);
  s.tokens = tokens;
  s.updated_at = std::move(updated);
  return s;
}

const UsageRow* row_of(const std::vector<UsageRow>& rows, std::string_view name) {
  for (const UsageRow& r : rows)
    if (r.project == name) return &r;
  return nullptr;
}

TEST(UsageGrouping, RowsFollowTheCallRules) {
  // A call counts the larger of its stated total and input plus output: 100 + 50 against 120 gives
  // 150, against 200 gives 200. The third app call has only a total, 10, so app comes to 150 + 200
  // + 10 = 360.
  std::vector<LlmCall> calls = {
      call("  ", "", 1, 1, 0),             // blank project, blank agent
      call("app", "Codex", 100, 50, 120),  // counts 150
      call("app", "Codex", 100, 50, 200),  // counts 200
      call("app", "Claude Code", 0, 0, 10),
      call("dup", "x", 1, 0, 0),
      call("solo", "x", 1, 0, 0),
  };
  // Two ids under one project name: both calls still land in a single row, which keeps the id it
  // got first.
  calls[1].project_id = "p1";
  calls[2].project_id = "p2";
  calls[3].observed = false;  // status 0: unobserved
  calls[4].observed = false;
  calls[4].status = 500;  // a failure is not "unobserved"
  calls[5].estimated = true;
  calls[5].cache_read_tokens = 7;
  calls[5].cache_write_tokens = 3;
  // The dup and solo calls carry no project id, so the name is looked up here: solo matches one
  // project and takes its id, dup matches two and gets none.
  const std::vector<store::Project> projects = {project("d1", "dup"), project("d2", "dup"),
                                                project("s1", "solo")};
  const auto rows = group_usage_by_project(ptrs(calls), projects);

  // A project made of spaces and an empty agent get fixed placeholder labels.
  const UsageRow* unassigned = row_of(rows, "未归属");
  ASSERT_NE(unassigned, nullptr);
  EXPECT_EQ(unassigned->agents.at(0).agent, "未知");

  const UsageRow* app = row_of(rows, "app");
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->project_id, "p1") << "fixed by the first call";
  EXPECT_EQ(app->gateway_tokens, 360);
  EXPECT_EQ(app->total_tokens, 360);
  EXPECT_EQ(app->calls, 3u);
  EXPECT_EQ(app->unobserved_calls, 1u);
  ASSERT_EQ(app->agents.size(), 2u);
  EXPECT_EQ(app->agents[0].agent, "Codex");
  EXPECT_EQ(app->agents[0].tokens, 350);
  EXPECT_EQ(rows.front().project, "app") << "largest first";

  EXPECT_EQ(row_of(rows, "dup")->project_id, "") << "two projects share the name";
  EXPECT_EQ(row_of(rows, "dup")->unobserved_calls, 0u);
  const UsageRow* solo = row_of(rows, "solo");
  EXPECT_EQ(solo->project_id, "s1");
  EXPECT_EQ(solo->estimated_calls, 1u);
  EXPECT_EQ(solo->cache_read_tokens, 7);
  EXPECT_EQ(solo->cache_write_tokens, 3);
}

TEST(UsageGrouping, SumsHoldAtTheLimitsInsteadOfWrapping) {
  const int64_t max = std::numeric_limits<int64_t>::max();
  // Input plus output of the first call already exceeds int64_t, as does the sum of both inputs.
  // Signed overflow is undefined in C++, so the limit must be checked before adding.
  std::vector<LlmCall> calls = {call("big", "a", max, max, 0), call("big", "a", max, 1, 0),
                                call("neg", "a", std::numeric_limits<int64_t>::min(), -1, 0)};
  const auto rows = group_usage_by_project(ptrs(calls), {});
  const UsageRow* big = row_of(rows, "big");
  EXPECT_EQ(big->total_tokens, max);
  EXPECT_EQ(big->input_tokens, max);
  EXPECT_EQ(big->agents.at(0).tokens, max);
  EXPECT_EQ(row_of(rows, "neg")->input_tokens, std::numeric_limits<int64_t>::min());
  std::vector<UsageRow> with_sessions = rows;
  // The sessions belong to another agent than the gateway calls, so they are not taken for the
  // same work, and max + max must hold in the native sum too.
  add_native_session_tokens(with_sessions, std::nullopt,
                            {session("x", "X", "big", "", max), session("x", "X", "big", "", max)},
                            {});
  EXPECT_EQ(row_of(with_sessions, "big")->total_tokens, max);
  EXPECT_EQ(row_of(with_sessions, "big")->native_tokens, max);
}

TEST(UsageNative, SessionsJoinTheRowsOfTheirProjects) {
  const std::vector<store::Project> projects = {project("a", "app", "c:\\work\\app"),
                                                project("s", "sub", "C:\\Work\\App\\Sub\\"),
                                                project("w", "web", "/home/me/web")};
  struct Case {
    const char* what;
    agents::AgentSession s;
    const char* row;  // nullptr: not counted
  } cases[] = {
      {"longest registered folder wins, any slash or case",
       session("x", "X", "", "C:/Work/App/sub", 5), "sub"},
      {"a sibling whose name starts alike is no match", session("x", "X", "", "C:\\work\\app2", 5),
       "app2"},
      {"linux path below a project", session("x", "X", "", "/home/me/web/src", 5), "web"},
      {"the session's own project name", session("x", "X", "named", "", 5), "named"},
      {"zero tokens are ignored", session("x", "X", "zero", "", 0), nullptr},
      {"no project and a drive root", session("x", "X", "", "D:\\", 5), nullptr},
      {"no project and a blank folder", session("x", "X", "", "  ", 5), nullptr},
  };
  // C:/Work/App/sub lies under both app and sub, and the longer folder decides. The app2 folder
  // only starts with the same letters as app, so its row takes the folder's own name. A drive root
  // or blank folder offers no name, hence no row.
  for (const Case& c : cases) {
    std::vector<UsageRow> rows;
    add_native_session_tokens(rows, std::nullopt, {c.s}, projects);
    if (!c.row) {
      EXPECT_TRUE(rows.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(rows.size(), 1u) << c.what;
    EXPECT_EQ(rows[0].project, c.row) << c.what;
    EXPECT_EQ(rows[0].native_calls, 1u) << c.what;
    // A row's `calls` counts gateway calls alone, while a session adds to native_calls and to its
    // agent's calls.
    EXPECT_EQ(rows[0].calls, 0u) << c.what;
    EXPECT_EQ(rows[0].agents.at(0).calls, 1u) << c.what;
  }
}

TEST(UsageNative, FirstDayLeavesOutOlderSessions) {
  // The first day itself is included. A missing or cut-short stamp cannot be placed before it, so
  // that session is kept, unlike at the gateway cut-off further down, where an unknown time leaves
  // it out.
  struct Case {
    const char* updated;
    bool counted;
  } cases[] = {{"2025-02-28T23:59:00+08:00", false},
               {"2025-03-01T00:00:00+08:00", true},
               {"", true},
               {"2025-0", true}};
  for (const Case& c : cases) {
    std::vector<UsageRow> rows;
    add_native_session_tokens(rows, std::string("2025-03-01"),
                              {session("x", "X", "p", "", 5, c.updated)}, {});
    EXPECT_EQ(rows.size(), c.counted ? 1u : 0u) << c.updated;
  }
}

// Dereferences the parse result unchecked, so `stamp` has to be a valid RFC 3339 time. The result
// is in whole Unix seconds, the unit of timed_tokens and local_day_start.
int64_t seconds(const char* stamp) {
  return common::to_unix_millis(*common::parse_rfc3339(stamp)) / 1000;
}

TEST(UsageNative, TokensCountOnTheDayTheirLinesWereSpent) {
  const palimar::testing::ScopedTimeZone zone("Asia/Shanghai");
  // 2025-03-01 begins at 2025-02-28T16:00:00Z here.
  const int64_t midnight = seconds("2025-02-28T16:00:00Z");
  // Whatever part of `tokens` the timed entries do not cover is undated and follows the session's
  // time. With 105 in all and 100 dated earlier, the other 5 count because the session's time is
  // on the first day. With 13 in all and 8 dated inside, the other 5 go with an older session,
  // leaving 8. A drop of 100 inside the window gives 0, not -100.
  struct Case {
    const char* what;
    std::vector<agents::TimedTokens> timed;
    int64_t tokens;
    const char* updated;
    int64_t counted;
  } cases[] = {
      {"a log touched today whose usage is older",
       {{midnight - 900, 100}},
       100,
       "2025-03-05T10:00:00+08:00",
       0},
      {"the quarter that begins the day is in it",
       {{midnight - 900, 100}, {midnight, 7}},
       107,
       "2025-03-05T10:00:00+08:00",
       7},
      {"undated lines go by the session's time",
       {{midnight - 900, 100}},
       105,
       "2025-03-01T00:00:00+08:00",
       5},
      {"undated lines of an old session stay out",
       {{midnight, 8}},
       13,
       "2025-02-28T23:59:00+08:00",
       8},
      {"a running total that fell inside adds nothing",
       {{midnight - 900, 500}, {midnight, -100}},
       400,
       "2025-03-05T10:00:00+08:00",
       0},
      {"no times at all: the session's time", {}, 9, "2025-03-01T00:00:00+08:00", 9},
  };
  for (const Case& c : cases) {
    agents::AgentSession s = session("claude-code", "Claude Code", "app", "", c.tokens, c.updated);
    s.timed_tokens = c.timed;
    EXPECT_EQ(session_tokens_since(s, std::string("2025-03-01")), c.counted) << c.what;
    // Without a first day the dates play no part and the whole count comes back.
    EXPECT_EQ(session_tokens_since(s, std::nullopt), c.tokens) << c.what;
    std::vector<UsageRow> rows;
    add_native_session_tokens(rows, std::string("2025-03-01"), {s}, {});
    EXPECT_EQ(rows.empty() ? 0 : rows[0].native_tokens, c.counted) << c.what;
  }
}

TEST(UsageDates, LocalDayStartsAtLocalMidnight) {
  // The start is local midnight as a UTC instant: Kathmandu is 5:45 ahead, so its day begins at
  // 18:15Z of the day before. The offset is the one in force at that midnight, so New York moves
  // from 05:00Z to 04:00Z between neighbouring days.
  struct Case {
    const char* zone;
    const char* day;
    const char* start;
  } cases[] = {
      {"Asia/Shanghai", "2025-03-01", "2025-02-28T16:00:00Z"},
      {"UTC", "2025-03-01", "2025-03-01T00:00:00Z"},
      {"Asia/Kathmandu", "2025-03-01", "2025-02-28T18:15:00Z"},
      // Summer time begins at 02:00 on 03-09: that day's midnight is still winter time.
      {"America/New_York", "2025-03-09", "2025-03-09T05:00:00Z"},
      {"America/New_York", "2025-03-10", "2025-03-10T04:00:00Z"},
      {"Europe/London", "2025-03-31", "2025-03-30T23:00:00Z"},
  };
  for (const Case& c : cases) {
    const palimar::testing::ScopedTimeZone zone(c.zone);
    EXPECT_EQ(local_day_start(c.day), seconds(c.start)) << c.zone << " " << c.day;
  }
  EXPECT_EQ(local_day_start("2025-02-30"), std::nullopt);
}

TEST(UsageReport, TimingAndLocalTokensFollowTheWindow) {
  const palimar::testing::ScopedTimeZone zone("Asia/Shanghai");
  UsageReportInput in;
  in.today = "2025-03-10";
  in.projects = {project("p1", "shop", "/w/shop"), project("p2", "api", "/w/api")};
  // All 53 tokens are dated: 50 on 02-20 and 3 on 03-10. The windows of 1 and 7 days reach only
  // the 3.
  agents::AgentSession fresh =
      session("claude-code", "Claude Code", "shop", "/w/shop/src", 53, "2025-03-10T09:00:00+08:00");
  agents::add_timed_tokens(fresh.timed_tokens, seconds("2025-02-20T01:00:00Z"), 50);
  agents::add_timed_tokens(fresh.timed_tokens, seconds("2025-03-10T01:00:00Z"), 3);
  // Without dated tokens, the 422 go by the session's time, 02-28, which only the two wider
  // windows include.
  agents::AgentSession stale = session("codex", "Codex", "api", "/w/api", 422, "2025-02-28T09:00:00+08:00");
  in.sessions = {fresh, stale};
  auto entry = [](const char* project, const char* at) {
    store::LedgerEntry e;
    e.project = project;
    e.kind = "agent_record";
    e.timestamp = at;
    return e;
  };
  // Ledger minutes come to the gap between a project's entries plus one: 09:00 to 09:03 gives 4,
  // and 09:00 to 09:05 gives 6.
  in.ledger = {
      entry("shop", "2025-03-10T09:00:00+08:00"), entry("shop", "2025-03-10T09:03:00+08:00"),
      entry("api", "2025-02-28T09:00:00+08:00"), entry("api", "2025-02-28T09:05:00+08:00")};
  in.todos = {{"api", "done", "2025-02-28T08:00:00+08:00", "2025-02-28T09:00:00+08:00"},
              {"api", "open", "2025-02-28T08:00:00+08:00", "2025-02-28T08:00:00+08:00"}};
  agents::SessionWorkRecord worked;
  worked.project = "api";
  worked.cwd = "/w/api";
  worked.minutes = 30;
  worked.created = seconds("2025-02-28T01:00:00Z");
  // Touched today, last worked on ten days ago.
  worked.modified = seconds("2025-03-10T01:00:00Z");
  // The window goes by last_active and not by `modified`, so the 30 minutes show up only where
  // 02-28 is included.
  worked.last_active = seconds("2025-02-28T01:30:00Z");
  in.work_records = {worked};

  // `days` includes today: 1 begins on 03-10, 7 on 03-04 and 30 on 02-09. A value of 0 sets no
  // first day.
  struct Window {
    int64_t days;
    int64_t shop_local, api_local;
    int64_t shop_ledger, api_ledger;
    uint64_t api_done, api_open, api_sessions;
  } windows[] = {
      {1, 3, 0, 4, 0, 0, 1, 0},
      {7, 3, 0, 4, 0, 0, 1, 0},
      {30, 53, 422, 4, 6, 1, 1, 1},
      {0, 53, 422, 4, 6, 1, 1, 1},
  };
  for (const Window& w : windows) {
    const OrderedJson r = usage_report(in, w.days, "", "");
    ASSERT_EQ(r["local"].size(), 2u);
    EXPECT_EQ(r["local"][0], OrderedJson({{"projectId", "p1"},
                                          {"tokens", w.shop_local},
                                          {"sessions", w.shop_local > 0 ? 1 : 0}}))
        << w.days;
    EXPECT_EQ(r["local"][1]["tokens"], w.api_local) << w.days;
    std::map<std::string, OrderedJson> timing;
    for (const auto& t : r["timing"]) timing[t["project"].get<std::string>()] = t;
    EXPECT_EQ(timing["shop"]["ledgerMinutes"], w.shop_ledger) << w.days;
    ASSERT_TRUE(timing.count("api")) << w.days << " the open todo keeps the row";
    EXPECT_EQ(timing["api"]["ledgerMinutes"], w.api_ledger) << w.days;
    EXPECT_EQ(timing["api"]["doneTodos"], w.api_done) << w.days;
    EXPECT_EQ(timing["api"]["openTodos"], w.api_open) << w.days;
    EXPECT_EQ(timing["api"]["sessionCount"], w.api_sessions) << w.days;
    EXPECT_EQ(timing["api"]["sessionMinutes"], w.api_sessions ? 30 : 0) << w.days;
    // The rows' native tokens agree with the local figures when nothing is filtered.
    int64_t native = 0;
    for (const auto& row : r["projects"]) native += row["nativeTokens"].get<int64_t>();
    EXPECT_EQ(native, w.shop_local + w.api_local) << w.days;
  }
}

TEST(UsageNative, GatewayAndSessionNamesOfOneAgentAreTheSameAgent) {
  // The gateway names agents by their user agent; the session readers by the catalogue.
  struct Case {
    const char* gateway_name;
    const char* agent_id;
    const char* session_name;
  } cases[] = {{"Codex", "codex", "Codex CLI"},
               {"Copilot", "copilot-cli", "GitHub Copilot CLI"},
               {"OpenCode", "opencode", "OpenCode"},
               {"Claude Code", "claude-code", "Claude Code"}};
  // The first session is a day later than the gateway call, so its 1000 tokens count as already
  // measured there, provided both names resolve to one agent. The second session's agent has no
  // gateway calls, so its 7 are added: 10 + 7 = 17.
  for (const Case& c : cases) {
    std::vector<LlmCall> calls = {
        call("app", c.gateway_name, 10, 0, 0, "2025-03-01T10:00:00+08:00")};
    auto rows = group_usage_by_project(ptrs(calls), {});
    add_native_session_tokens(
        rows, std::nullopt,
        {session(c.agent_id, c.session_name, "app", "", 1000, "2025-03-02T10:00:00+08:00"),
         session("gemini-cli", "Gemini CLI", "app", "", 7, "2025-03-02T10:00:00+08:00")},
        {});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].native_tokens, 7) << c.gateway_name << " work counted twice";
    EXPECT_EQ(rows[0].total_tokens, 17) << c.gateway_name;
  }
}

TEST(UsageNative, SessionsFromBeforeTheGatewayTookOverStillCount) {
  // The gateway takes over an agent's work in a project from its first call with tokens, here
  // 03-05T10:00. The amounts differ so that the sum tells which sessions counted: only the 100 lie
  // before that time, and an unknown time does not count as before.
  std::vector<LlmCall> calls = {call("app", "Codex", 10, 0, 0, "2025-03-05T10:00:00+08:00"),
                                call("app", "Codex", 10, 0, 0, "2025-03-06T10:00:00+08:00"),
                                call("free", "Codex", 0, 0, 0, "2025-03-06T10:00:00+08:00")};
  auto rows = group_usage_by_project(ptrs(calls), {});
  add_native_session_tokens(
      rows, std::nullopt,
      {session("codex", "Codex CLI", "app", "", 100, "2025-03-04T09:00:00+08:00"),  // before
       session("codex", "Codex CLI", "app", "", 200, "2025-03-05T10:00:00+08:00"),  // at
       session("codex", "Codex CLI", "app", "", 400, "2025-03-07T10:00:00+08:00"),  // after
       session("codex", "Codex CLI", "app", "", 800, ""),                           // unknown
       session("codex", "Codex CLI", "free", "", 16, "2025-03-07T10:00:00+08:00")},
      {});
  EXPECT_EQ(row_of(rows, "app")->native_tokens, 100);
  EXPECT_EQ(row_of(rows, "free")->native_tokens, 16) << "zero-token calls make no gateway pair";
}

TEST(UsageSeries, DaysEndTodayAndCountOnlyCallsInside) {
  // Three days ending on 03-10 start on 03-08, so 7 and 5 enter the series. The 9 fall on the day
  // after today, the 11 have no date and the 13 are a day too early, yet the row's total holds all
  // of them: 45.
  std::vector<LlmCall> calls = {call("app", "a", 5, 0, 0, "2025-03-10T01:00:00+08:00"),
                                call("app", "a", 7, 0, 0, "2025-03-08T23:00:00+08:00"),
                                call("app", "a", 9, 0, 0, "2025-03-11T00:00:00+08:00"),
                                call("app", "a", 11, 0, 0, ""),
                                call("app", "a", 13, 0, 0, "2025-03-07T10:00:00+08:00")};
  auto rows = group_usage_by_project(ptrs(calls), {});
  build_usage_series(rows, ptrs(calls), 3, "2025-03-10");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].total_tokens, 45) << "totals keep calls outside the series";
  ASSERT_EQ(rows[0].series.size(), 3u);
  EXPECT_EQ(rows[0].series[0].date, "2025-03-08");
  EXPECT_EQ(rows[0].series[0].tokens, 7);
  EXPECT_EQ(rows[0].series[1].tokens, 0);
  EXPECT_EQ(rows[0].series[2].date, "2025-03-10");
  EXPECT_EQ(rows[0].series[2].calls, 1u);
  // A second build replaces the earlier series instead of appending to it.
  build_usage_series(rows, ptrs(calls), 1, "2025-03-10");
  ASSERT_EQ(rows[0].series.size(), 1u);
}

TEST(UsageTodo, EntriesPerUntrimmedTodoId) {
  // Ids are compared as they stand, so " t1 " is an entry apart from "t1", while an id of spaces
  // makes none. The 01-03 call is listed before the 01-02 one, so last_at must be the latest stamp
  // and not the last seen.
  std::vector<LlmCall> calls = {call("p", "a", 1, 0, 0, "2025-01-01"),
                                call("p", "a", 2, 0, 0, "2025-01-03"),
                                call("p", "a", 4, 0, 0, "2025-01-02"), call("p", "a", 8, 0, 0)};
  calls[0].todo_id = " t1 ";
  calls[1].todo_id = "t1";
  calls[2].todo_id = "t1";
  calls[3].todo_id = "  ";
  const auto list = summarize_todo_usage(calls);
  ASSERT_EQ(list.size(), 2u);
  const TodoUsage& t1 = list[0].todo_id == "t1" ? list[0] : list[1];
  EXPECT_EQ(t1.tokens, 6);
  EXPECT_EQ(t1.calls, 2u);
  EXPECT_EQ(t1.last_at, "2025-01-03");
}

TEST(UsageReport, WindowFiltersAndChoices) {
  UsageReportInput in;
  in.today = "2025-03-10";
  // The amounts are powers of two, so a total shows exactly which calls are in it. Seven days up
  // to 03-10 begin at midnight on 03-04: the 1 is just inside, the 2 a second too early, and the
  // undated 4 and the 8 from April are kept.
  in.calls = {call("app", "a", 1, 0, 0, "2025-03-04T00:00:00+08:00"),
              call("app", "a", 2, 0, 0, "2025-03-03T23:59:59+08:00"), call("app", "a", 4, 0, 0, ""),
              call("app", "a", 8, 0, 0, "2025-04-01T00:00:00+08:00")};
  in.calls[0].provider = "openai";
  in.calls[1].provider = "OPENAI";
  in.calls[2].provider = "openai ";
  in.calls[3].provider = "anthropic";
  // Case matters here: lower-case "unknown" is dropped from the model choices, while "Unknown" is
  // listed like a real model.
  in.calls[3].model = "Unknown";
  in.calls[0].model = "unknown";
  in.calls.push_back(call("other", "a", 16, 0, 0, "2025-03-09T00:00:00+08:00"));
  in.calls.back().provider = "OpenAI";
  in.sessions = {session("x", "X", "native-only", "", 32, "2025-03-09T00:00:00+08:00")};

  OrderedJson r = usage_report(in, 7, "", "");
  // The choices include the call outside the window, and spellings that differ in case or a
  // trailing space stay apart. Capitals sort before small letters.
  EXPECT_EQ(r["providers"], OrderedJson({"OPENAI", "OpenAI", "anthropic", "openai", "openai "}));
  EXPECT_EQ(r["models"], OrderedJson({"Unknown"}));
  int64_t total = 0;
  for (const auto& row : r["projects"]) total += row["totalTokens"].get<int64_t>();
  EXPECT_EQ(total, 1 + 4 + 8 + 16 + 32) << "the 03-03 call is outside; later calls count";
  EXPECT_EQ(r["projects"][0]["series"].size(), 7u);
  EXPECT_EQ(r["projects"][0]["series"][0]["date"], "2025-03-04");

  // The filter is trimmed and compared without case, but a call's provider is not trimmed, so the
  // 4 with a trailing space stay out: 1 + 2 + 16 = 19. With 0 days the call from 03-03 is in as
  // well.
  r = usage_report(in, 0, " OpenAI ", "");
  ASSERT_EQ(r["projects"].size(), 2u) << "no native rows with a filter";
  total = 0;
  for (const auto& row : r["projects"]) {
    total += row["totalTokens"].get<int64_t>();
    EXPECT_EQ(row["nativeTokens"], 0);
    EXPECT_EQ(row["series"].size(), 90u);
  }
  EXPECT_EQ(total, 1 + 2 + 16);

  r = usage_report(in, 5'000'000, "", "");
  EXPECT_EQ(r["projects"][0]["series"].size(), 3650u) << "held to ten years";
  // A negative window gets the same 90-day series as 0, even for the smallest int64_t, whose
  // negation does not fit the type.
  r = usage_report(in, std::numeric_limits<int64_t>::min(), "", "");
  EXPECT_EQ(r["projects"][0]["series"].size(), 90u);

  UsageReportInput empty;
  empty.today = "2025-03-10";
  EXPECT_EQ(usage_report(empty, 7, "", "").dump(),
            R"({"projects":[],"providers":[],"models":[],"timing":[],"local":[]})");
}

TEST(UsageKeys, RowJsonKeepsFieldOrder) {
  // The stated total is 0, so the tokens are 1 + 2 = 3, and the default stamp puts the call on the
  // one day of the series.
  std::vector<LlmCall> calls = {call("app", "a", 1, 2, 0)};
  auto rows = group_usage_by_project(ptrs(calls), {});
  build_usage_series(rows, ptrs(calls), 1, "2025-03-10");
  const OrderedJson j = usage_rows_json(rows);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j[0].items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"project", "projectId", "totalTokens", "inputTokens",
                                      "outputTokens", "calls", "estimatedCalls", "unobservedCalls",
                                      "agents", "lastAt", "series", "gatewayTokens", "nativeTokens",
                                      "nativeCalls", "cacheReadTokens", "cacheWriteTokens"}));
  EXPECT_EQ(j[0]["agents"][0].dump(),
            R"({"agent":"a","tokens":3,"calls":1,"gatewayTokens":3,"nativeTokens":0})");
  EXPECT_EQ(j[0]["series"][0].dump(), R"({"date":"2025-03-10","tokens":3,"calls":1})");
}

TEST(UsageDates, TodayFollowsTheProcessClockInLocalTime) {
  // The expected local times are Beijing's.
  const palimar::testing::ScopedTimeZone zone("Asia/Shanghai");
  // 2025-03-10T16:30:00Z is already 2025-03-11 in the tests' zone (UTC+8).
  palimar::testing::ScopedClock clock(*common::parse_rfc3339("2025-03-10T16:30:00Z"));
  EXPECT_EQ(local_today(), "2025-03-11");
  EXPECT_EQ(shift_date("2025-03-01", -1), "2025-02-28");
  // A shift of 0 still checks the date, so month 13 gives no result.
  EXPECT_EQ(shift_date("2025-13-01", 0), std::nullopt);
}

}  // namespace
}  // namespace palimar::usage
