// Work-time estimates over ledger entries, todos and real session files.
#include "agents/work_timing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/time.h"
#include "support/scoped_clock.h"
#include "support/session_fixtures.h"
#include "support/temp_home.h"

namespace palimar::agents {
namespace {

namespace fs = std::filesystem;

// Seconds since the epoch. The text must be a valid time, because the parse result is dereferenced
// unchecked.
int64_t at(const char* rfc3339) {
  return std::chrono::duration_cast<std::chrono::seconds>(
             common::parse_rfc3339(rfc3339)->time_since_epoch())
      .count();
}

// The default kind, agent_record, is one that counts as work; the other kinds used below are
// bookkeeping.
store::LedgerEntry entry(std::string project, std::string ts, std::string kind = "agent_record") {
  store::LedgerEntry e;
  e.project = std::move(project);
  e.timestamp = std::move(ts);
  e.kind = std::move(kind);
  return e;
}

// Each burst of work is worth one minute plus the whole minutes between its stamps, and a gap
// above 600 s starts a new burst. So {0, 600} gives 10 + 1 = 11 but {0, 601} gives 1 + 1. The last
// case is unsorted: in order it is 0, 601, 1200, a lone minute and then 599 s, 9 whole minutes
// plus 1.
TEST(WorkTiming, GapRule) {
  struct Case {
    std::vector<int64_t> stamps;
    int64_t minutes;
  } cases[] = {{{}, 0},        {{100}, 1},    {{0, 300}, 6},          {{0, 3600}, 2},
               {{0, 600}, 11}, {{0, 601}, 2}, {{601, 0, 1200}, 2 + 9}};
  for (const Case& c : cases) EXPECT_EQ(gap_rule_minutes(c.stamps), c.minutes);
}

TEST(WorkTiming, LedgerMinutesSkipBookkeepingAndUseLocalDays) {
  // Now: 2025-03-10 09:00 local (UTC+8).
  palimar::testing::ScopedClock clock(*common::parse_rfc3339("2025-03-10T09:00:00+08:00"));
  const std::vector<store::LedgerEntry> ledger = {
      entry("app", "2025-03-10T10:00:00+08:00"),
      entry("app", "2025-03-10T10:10:00+08:00"),
      entry("app", "2025-03-10T10:05:00+08:00", "git_commit"),
      entry("app", "2025-03-10T12:00:00+08:00", "push_result"),
      entry("app", "2025-03-10T12:00:00+08:00", "injection"),
      // 23:30 yesterday local, but already today in UTC.
      entry("app", "2025-03-09T23:30:00+08:00"),
      entry("app", "not a time"),
      entry("web", "2025-03-10T08:00:00+08:00"),
  };
  // The app's stamps at 10:00 and 10:10 are exactly 600 s apart and give 11 minutes; the web entry
  // adds 1.
  EXPECT_EQ(today_work_minutes(ledger), 11 + 1);
  const auto list = compute_project_timing({store::Project{"a", "app", "/x/app"}}, {}, ledger, {});
  ASSERT_EQ(list.size(), 1u);
  // Yesterday's lone entry adds 1 to the 11 of today, and the entry without a readable time adds
  // nothing. The ledger is joined by the project's name "app", not its id "a".
  EXPECT_EQ(list[0].ledger_minutes, 1 + 11);
  EXPECT_EQ(list[0].today_minutes, 11);
}

TEST(WorkTiming, TodoCountsAndDurations) {
  palimar::testing::ScopedClock clock(*common::parse_rfc3339("2025-03-10T09:00:00+08:00"));
  const std::vector<TimingTodo> todos = {
      {"app", "open", "", ""},
      {"app", "doing", "", ""},
      {"app", "done", "2025-03-01T10:00:00Z", "2025-03-01T10:01:30Z"},  // 1 minute
      {"app", "done", "2025-03-01T10:00:00Z", "2025-03-01T09:00:00Z"},  // before: 0
      {"app", "done", "bad", "2025-03-05T00:00:00Z"},                   // untimed
      {"app", "failed", "", ""},
      {"other", "open", "", ""},
  };
  const auto list = compute_project_timing(
      {store::Project{"a", "app", "/x/app"}, store::Project{"e", "empty", "/x/e"}}, todos, {}, {});
  ASSERT_EQ(list.size(), 1u) << "a project without figures is left out";
  EXPECT_EQ(list[0].open_todos, 1u);
  EXPECT_EQ(list[0].doing_todos, 1u);
  EXPECT_EQ(list[0].done_todos, 3u);
  EXPECT_EQ(list[0].avg_minutes, 0) << "(1 + 0) / 2";
  EXPECT_EQ(list[0].last_done_at, "2025-03-01T10:01:30Z");
  EXPECT_EQ(list[0].last_minutes, 1);
}

TEST(WorkTiming, SessionsMatchByFolderOrNameAndOverlapCountsOnce) {
  palimar::testing::ScopedClock clock(*common::parse_rfc3339("2025-03-10T09:00:00+08:00"));
  const int64_t t0 = at("2025-03-01T10:00:00Z");
  // A trailing slash or a subfolder still belongs to /x/app, but /x/app2 does not, although its
  // path begins with the same letters. The last record has no folder and is joined by name.
  const std::vector<SessionWorkRecord> records = {
      {"", "/x/app/", "2025-03-01T11:00:00Z", 60, t0, t0 + 3600},
      {"", "/x/app/sub", "2025-03-01T11:30:00Z", 60, t0, t0 + 3600},  // the same hour
      {"", "/x/app2", "2025-03-02T00:00:00Z", 30, t0, t0 + 1800},     // sibling folder
      {"app", "", "2025-03-01T09:00:00Z", 30, t0 + 7200, t0 + 9000},  // by name
  };
  const auto list = compute_project_timing({store::Project{"a", "app", "/x/app"}}, {}, {}, records);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].session_count, 3u);
  // The latest time among the three matching records; the sibling folder's later one is ignored.
  EXPECT_EQ(list[0].last_session_at, "2025-03-01T11:30:00Z");
  // 150 minutes over 9000 s of spans, of which 5400 s are covered: 150 * 5400 / 9000.
  EXPECT_EQ(list[0].session_minutes, 90);
}

TEST(WorkTiming, OrderByDoingOpenSessionsThenFileOrder) {
  palimar::testing::ScopedClock clock(*common::parse_rfc3339("2025-03-10T09:00:00+08:00"));
  const std::vector<TimingTodo> todos = {
      {"b", "open", "", ""}, {"c", "doing", "", ""}, {"a", "open", "", ""}};
  const auto list =
      compute_project_timing({store::Project{"1", "a", "/a"}, store::Project{"2", "b", "/b"},
                              store::Project{"3", "c", "/c"}},
                             todos, {}, {});
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].project, "c");
  EXPECT_EQ(list[1].project, "a") << "equal figures keep projects.json order";
  EXPECT_EQ(list[2].project, "b");
}

// The key is matched as compact text, so a blank after the colon hides the stamp. A blank may
// replace the "T", the fraction is dropped, a time without offset is read as UTC, and an
// unreadable "time" does not hide a good "updated_at".
TEST(WorkTiming, LineStamps) {
  struct Case {
    const char* line;
    std::optional<int64_t> at;
  } cases[] = {
      {R"({"timestamp":"2025-03-01T10:00:00Z"})", at("2025-03-01T10:00:00Z")},
      {R"({"timestamp": "2025-03-01T10:00:00Z"})", std::nullopt},
      {R"({"created_at":"2025-03-01 10:00:00.5"})", at("2025-03-01T10:00:00Z")},
      {R"({"time":"x","updated_at":"2025-03-01T10:00:00"})", at("2025-03-01T10:00:00Z")},
      {R"({"timestamp":"2025-03-01T18:00:00+08:00"})", at("2025-03-01T10:00:00Z")},
      {R"({"time":"soon"})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(line_time_stamp(c.line), c.at) << c.line;
}

TEST(WorkTiming, SessionFilesAreTimedFromTheirStampsWithinTheirSpan) {
  forget_session_work();
  palimar::testing::TempHome home;
  const fs::path dir = home.path() / "logs";
  // The modification time is set after the lines are written, since writing would move it again.
  auto make = [&](const std::string& name, const std::vector<std::string>& lines, int64_t mtime) {
    const fs::path p = dir / name;
    palimar::testing::write_lines(p, lines);
    palimar::testing::set_mtime(p, mtime);
    return p.string();
  };
  // The files are created moments after the temp home, so its birth time serves as theirs. Where
  // the file system keeps none, the current time takes its place.
  const auto born = file_times(dir.parent_path());
  ASSERT_TRUE(born.has_value());
  const int64_t now = born->born ? *born->born : std::time(nullptr);
  auto stamp = [](int64_t s) {
    return "{\"timestamp\":\"" +
           common::format_rfc3339_utc(
               std::chrono::system_clock::time_point(std::chrono::seconds(s))) +
           "\"}";
  };
  // Stamps 5 minutes apart, the file last written 30 minutes after its start.
  const std::string timed = make("a.jsonl", {stamp(now - 1800), stamp(now - 1500)}, now + 1800);
  // 25 stamps over two hours would give 120 + 1 = 121 minutes by the gap rule, but the file's span
  // ends after 1800 s, which holds the figure to 30.
  std::vector<std::string> every_five;
  for (int64_t t = now; t <= now + 7200; t += 300) every_five.push_back(stamp(t));
  const std::string spread = make("b.jsonl", every_five, now + 1800);
  // A span of 30 s is under a minute and one of 13 hours is too long; both files must yield no
  // record.
  const std::string same_minute = make("c.jsonl", {stamp(now)}, now + 30);
  const std::string too_long = make("d.jsonl", {stamp(now)}, now + 13 * 3600);
  const std::string no_stamps = make("e.jsonl", {"{}"}, now + 1800);
  // A folder with a session file's name must yield no record.
  fs::create_directories(dir / "f.jsonl");
  AgentSession s;
  std::vector<AgentSession> sessions;
  for (const std::string& src : {timed, timed, spread, same_minute, too_long, no_stamps,
                                 (dir / "f.jsonl").string(), (dir / "g.db").string()}) {
    // The path also goes in as cwd, which the records carry, so each figure can be traced to its
    // file.
    s.source = src;
    s.cwd = src;
    sessions.push_back(s);
  }
  const auto records = build_session_work_records(sessions);
  // Reading with operator[] adds a missing key, so absence is tested with count(), and an entry
  // added by accident would upset the size check at the end.
  std::map<std::string, int64_t> minutes;
  for (const auto& r : records) minutes[r.cwd] = r.minutes;
  const bool has_birth = file_times(timed)->born.has_value();
  if (has_birth) {
    // Birth time is now: the span runs to the last write.
    EXPECT_EQ(minutes.count(timed), 1u);
    // The two stamps are 300 s apart: 5 minutes plus 1, well within the span of 30.
    EXPECT_EQ(minutes[timed], 6);
    EXPECT_EQ(minutes[spread], 30) << "held to the span";
    EXPECT_EQ(minutes.count(no_stamps), 1u) << "a file without stamps counts its span";
  } else {
    // Without birth times the earliest stamp starts the span: a.jsonl runs an hour.
    EXPECT_EQ(minutes[timed], 6);
    EXPECT_EQ(minutes.count(no_stamps), 0u) << "nothing tells when it began";
  }
  EXPECT_EQ(minutes.count(same_minute), 0u);
  EXPECT_EQ(minutes.count(too_long), 0u);
  EXPECT_EQ(records.size(), minutes.size()) << "the same file is taken once";
  EXPECT_EQ(minutes.count((dir / "f.jsonl").string()), 0u);
}

}  // namespace
}  // namespace palimar::agents
