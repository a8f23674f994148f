/*
 * Builds a .codex folder in a temporary home and checks the sessions read_codex_sessions lists
 * from it. The list comes from session_index.jsonl or, when there is no index, from the state
 * database with the highest number; the rollout files supply token totals and missing folders.
 * Later tests pass the listed sessions on to the transcript reader, the workspace search and the
 * work timing, which go back to the rollouts. Rollouts, index and database have to be written
 * before read_all, and the ids in them have to match for the parts to be joined.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>

#include "agents/global_search.h"
#include "agents/sessions_sources.h"
#include "agents/transcript_reader.h"
#include "agents/work_timing.h"
#include "common/time.h"
#include "support/scoped_env.h"
#include "support/session_fixtures.h"
#include "support/session_search_sources.h"
#include "support/temp_home.h"

namespace palimar::agents {
namespace {

namespace fs = std::filesystem;
using testing::describe;
using testing::make_sqlite;
using testing::set_mtime;
using testing::TempHome;
using testing::write_lines;

// Header line with the id under session_id. The rollouts made by current_rollout carry it under id
// instead, so both spellings are covered.
std::string meta(const std::string& sid, const std::string& cwd) {
  return Json({{"type", "session_meta"}, {"payload", {{"session_id", sid}, {"cwd", cwd}}}}).dump();
}
// The usage object is passed through as given, so a test can leave out total_tokens or the thread
// id and see what the reader falls back to.
std::string report(const Json& usage, const std::string& thread = "") {
  Json p = {{"thread_token_usage", usage}};
  if (!thread.empty()) p["thread_id"] = thread;
  return Json({{"type", "token_usage_record"}, {"payload", p}}).dump();
}
// The name is a Json value and not a string, which lets a test write a name of the wrong type.
std::string index_line(const std::string& id, const Json& name, const std::string& at) {
  return Json({{"id", id}, {"thread_name", name}, {"updated_at", at}}).dump();
}

// Each call fills a new vector, so results of two reads in one test can be compared without one
// holding records of the other.
std::vector<AgentSession> read_all() {
  std::vector<AgentSession> out;
  read_codex_sessions(out);
  return out;
}

// A rollout is joined to index entries by each id it mentions: b.jsonl names s2 in its header, t2
// in a report and t3 in a record without usage, so both s2 and t3 receive its folder and its
// tokens. A report without total_tokens counts input plus output, 5 + 9 = 14.
TEST(CodexSessions, IndexJoinedWithRollouts) {
  TempHome home;
  const fs::path codex = home.path() / ".codex";
  const fs::path index = codex / "session_index.jsonl";
  const std::string src = index.string();
  write_lines(codex / "sessions" / "2025" / "a.jsonl",
              {meta("s1", "/w/api"),
               report({{"total_tokens", 12}, {"input_tokens", 5}, {"output_tokens", 9}})});
  write_lines(
      codex / "sessions" / "2025" / "b.jsonl",
      {"junk", meta("s2", "/w/web"), report({{"input_tokens", 5}, {"output_tokens", 9}}, "t2"),
       Json({{"type", "token_usage_record"}, {"payload", {{"session_id", "t3"}}}}).dump()});
  // An older copy of s1 with a larger total: the larger wins.
  write_lines(codex / "sessions" / "old.jsonl", {meta("s1", ""), report({{"total_tokens", 30}})});
  // The older copy has an empty folder and the larger total. The expected record takes 30 from it
  // and /w/api from the newer rollout, so tokens and folder may come from different files.
  set_mtime(codex / "sessions" / "old.jsonl", 1000);
  // No header: contributes nothing.
  write_lines(codex / "sessions" / "nohead.jsonl", {report({{"total_tokens", 99}})});
  // The two s1 lines give one session with the title and time of the later line, listed at the
  // later line's place; hence the order s2, t3, s1. The entry with an empty id and the line that
  // is not JSON are skipped.
  write_lines(index, {
                         index_line("s1", "Fix api", "2025-05-01T10:00:00+08:00"),
                         index_line("s2", "", "2025-05-02T10:00:00+08:00"),
                         index_line("t3", 5, "2025-05-03T10:00:00+08:00"),
                         R"({"id":""})",
                         "not json",
                         index_line("s1", "Fix api again", "2025-05-04T10:00:00+08:00"),
                     });
  // The first read is checked for its size only; the detailed comparison below uses a second read,
  // so repeating the read must not change the result.
  EXPECT_EQ(read_all().size(), 3u);
  const auto out = read_all();
  std::vector<std::string> got;
  for (const auto& s : out) got.push_back(describe(s));
  // An empty name stays an empty title, while a name that is not a string becomes the untitled
  // text. The project is the last part of the folder, and the source is the index file, not the
  // rollout.
  EXPECT_EQ(
      got,
      (std::vector<std::string>{
          "{s2 | codex | Codex |  | web | /w/web | 2025-05-02T10:00:00+08:00 | 0 | " + src +
              " | 14}",
          "{t3 | codex | Codex | （无标题会话） | web | /w/web | 2025-05-03T10:00:00+08:00 | 0 | " +
              src + " | 14}",
          "{s1 | codex | Codex | Fix api again | api | /w/api | 2025-05-04T10:00:00+08:00 | 0 | " +
              src + " | 30}",
      }));
}

// A rollout alone is not enough: it adds details to sessions listed elsewhere, but its header
// never creates a session.
TEST(CodexSessions, NoIndexNoSessions) {
  TempHome home;
  write_lines(home.path() / ".codex" / "sessions" / "a.jsonl", {meta("s1", "/w")});
  EXPECT_TRUE(read_all().empty());
}

// The header is looked for at the start of a rollout and the token reports at its end, so a long
// file is not read whole. Each case puts a line just where one of the two windows does or doesn't
// reach.
TEST(CodexSessions, HeaderAndTailWindows) {
  TempHome home;
  const fs::path codex = home.path() / ".codex";
  const std::string filler =
      Json({{"type", "event"}, {"payload", {{"text", std::string(1000, 'x')}}}}).dump();
  // Header beyond the first 128 KiB: nothing.
  {
    // Each filler line is a little over 1000 bytes, so 140 of them exceed the 131072 bytes of 128
    // KiB and push the header out of reach.
    std::vector<std::string> lines(140, filler);
    lines.push_back(meta("late", "/w/late"));
    write_lines(codex / "sessions" / "late.jsonl", lines);
  }
  // 1 MiB rollout: the last of three reports in its final 512 KiB wins; one early report
  // outside the tail is never seen.
  {
    // The header on the first line still supplies the folder. The 999999 next to it lies about 1
    // MB before the end, so it must not win although it is the largest total.
    std::vector<std::string> lines{meta("big", "/w/big"), report({{"total_tokens", 999999}})};
    for (int i = 0; i < 1000; ++i) lines.push_back(filler);
    lines.push_back(report({{"total_tokens", 10}}));
    lines.push_back(report({{"total_tokens", 20}}));
    lines.push_back(
        Json({{"type", "token_usage_record"}, {"payload", {{"session_id", "big2"}}}}).dump());
    lines.push_back(report({{"total_tokens", 30}}));
    write_lines(codex / "sessions" / "big.jsonl", lines);
  }
  write_lines(
      codex / "session_index.jsonl",
      {index_line("late", "l", "x"), index_line("big", "b", "y"), index_line("big2", "b2", "z")});
  const auto out = read_all();
  ASSERT_EQ(out.size(), 3u);
  // The session is still listed, since the index names it; only the folder is missing because the
  // header was not found.
  EXPECT_EQ(out[0].cwd, "");
  // Reports hold running totals, so the result is the last value, 30, and not the sum 10 + 20 +
  // 30.
  EXPECT_EQ(out[1].tokens, 30);
  EXPECT_EQ(out[1].cwd, "/w/big");
  EXPECT_EQ(out[2].tokens, 30);  // ids of a report without usage still join
}

TEST(CodexSessions, EachReportAddsWhatItSpentAtItsOwnTime) {
  TempHome home;
  const fs::path codex = home.path() / ".codex";
  // Adds the time at the top level of the line, next to type and payload. An empty string leaves
  // the key out.
  auto dated = [](int64_t total, const char* at) {
    Json line = Json::parse(report({{"total_tokens", total}}, "r1"));
    if (*at) line["timestamp"] = at;
    return line.dump();
  };
  // Running totals: 100 on the first day, 50 more undated, 250 more three days later.
  write_lines(codex / "sessions" / "2025" / "r1.jsonl",
              {meta("r1", "/w/api"), dated(100, "2025-03-01T08:00:00.000Z"), dated(150, ""),
               dated(400, "2025-03-04T09:40:00.000Z")});
  write_lines(codex / "session_index.jsonl",
              {index_line("r1", "Port the API", "2025-03-04T18:00:00+08:00")});
  const auto out = read_all();
  ASSERT_EQ(out.size(), 1u);
  // The last running total is the session's total; adding the three reports would give 650.
  EXPECT_EQ(out[0].tokens, 400);
  auto quarter = [](const char* stamp) {
    const int64_t s = common::to_unix_millis(*common::parse_rfc3339(stamp)) / 1000;
    return s - s % kTokenQuarterSeconds;
  };
  // Each part is the rise since the report before it. The undated report still moves the base to
  // 150, so the last part is 400 - 150 = 250, and 09:40 falls into the quarter from 09:30. The
  // undated 50 appears in no part: 100 + 250 is 350 of the 400.
  EXPECT_EQ(out[0].timed_tokens,
            (std::vector<TimedTokens>{{quarter("2025-03-01T08:00:00Z"), 100},
                                      {quarter("2025-03-04T09:30:00Z"), 250}}));
}

// Two limits apply to the index, a number of entries and a number of bytes, and in both cases it
// is the oldest lines at the front of the file that are given up.
TEST(CodexSessions, IndexIsReadFromItsNewestEnd) {
  TempHome home;
  const fs::path codex = home.path() / ".codex";
  std::vector<std::string> lines;
  for (int i = 0; i < 450; ++i) lines.push_back(index_line("s" + std::to_string(i), "t", "2025"));
  write_lines(codex / "session_index.jsonl", lines);
  auto out = read_all();
  ASSERT_EQ(out.size(), 400u);
  // Of 450 lines the last 400 remain, s50 to s449, still in the order of the file.
  EXPECT_EQ(out.front().id, "s50");
  EXPECT_EQ(out.back().id, "s449");

  // Past 2 MiB the oldest lines fall away and the newest is still listed.
  lines.clear();
  // With this padding 600 lines come to about 2.4 MB, more than the 2097152 bytes of 2 MiB. The
  // lines have no updated_at, and an entry without one is listed all the same.
  const std::string pad(4000, 'p');
  for (int i = 0; i < 600; ++i)
    lines.push_back(Json({{"id", "b" + std::to_string(i)}, {"thread_name", pad}}).dump());
  write_lines(codex / "session_index.jsonl", lines);
  out = read_all();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back().id, "b599");
  EXPECT_LT(out.size(), 600u);
}

// ---- sessions from the state database, when there is no index ----

std::string sql_text(const std::optional<std::string>& v) {
  // A missing value has to become the bare word NULL; in quotes it would be stored as a
  // four-letter text and read as a real title or folder.
  if (!v) return "NULL";
  std::string out = "'";
  for (char c : *v) {
    // SQL writes a quote inside a text as two quotes, so it's becomes 'it''s'.
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// One row of the threads table. The folder and title are optional because their columns may hold
// NULL, which is a different case from an empty text. The path is stored just as given, so a row
// may name a relative path or a file that does not exist. Times are seconds since 1970.
struct ThreadRow {
  std::string id;
  std::string rollout_path;
  int64_t updated_at;
  std::optional<std::string> cwd;
  std::optional<std::string> title;
};

// The database in the shape the current CLI writes: the columns read, and others the
// reader knows nothing of.
void make_state_db(const fs::path& db, const std::vector<ThreadRow>& rows) {
  std::vector<std::string> sql = {
      "CREATE TABLE threads(id TEXT PRIMARY KEY, rollout_path TEXT NOT NULL, created_at INTEGER "
      "NOT NULL, updated_at INTEGER NOT NULL, source TEXT NOT NULL, model_provider TEXT, cwd "
      "TEXT, title TEXT, sandbox_policy TEXT, approval_mode TEXT, tokens_used INTEGER NOT NULL "
      "DEFAULT 0, has_user_event INTEGER NOT NULL DEFAULT 0, archived INTEGER NOT NULL DEFAULT "
      "0, git_sha TEXT, git_branch TEXT)",
      "CREATE TABLE _migrations(version INTEGER)"};
  for (const auto& r : rows) {
    // The columns and values are matched by position and must be changed together. The fixed 77 in
    // tokens_used differs from the totals in the rollouts, so a reader that took its tokens from
    // this column would fail the comparisons.
    sql.push_back(
        "INSERT INTO threads(id, rollout_path, created_at, updated_at, source, "
        "model_provider, cwd, title, sandbox_policy, tokens_used, git_branch) VALUES (" +
        sql_text(r.id) + ", " + sql_text(r.rollout_path) + ", " +
        std::to_string(r.updated_at - 600) + ", " + std::to_string(r.updated_at) +
        ", 'exec', 'openai', " + sql_text(r.cwd) + ", " + sql_text(r.title) +
        ", 'workspace-write', 77, 'main')");
  }
  make_sqlite(db, sql);
}

// A rollout in the current line form: the header with id, cwd and time, a user and an
// agent message, and a token report.
std::vector<std::string> current_rollout(const std::string& id, const std::string& cwd,
                                         int64_t tokens,
                                         const std::string& ask = "Fix the flaky test") {
  // The header and both messages share this one time, so these rollouts suit tests of listing and
  // transcripts. Tests of timing build their own lines with different stamps.
  const std::string at = "2026-03-01T08:00:00.000Z";
  // Input and output are chosen to add up to the total, (tokens - 100) + 100, so the total comes
  // out the same whichever of the two the reader uses. The order matters as well: the header comes
  // first and the report last, where the reader looks for them.
  return {
      Json({{"timestamp", at},
            {"type", "session_meta"},
            {"payload",
             {{"id", id},
              {"timestamp", at},
              {"cwd", cwd},
              {"originator", "codex_exec"},
              {"cli_version", "0.169.0"}}}})
          .dump(),
      Json({{"timestamp", at},
            {"type", "response_item"},
            {"payload",
             {{"type", "message"},
              {"role", "user"},
              {"content", Json::array({{{"type", "input_text"}, {"text", ask}}})}}}})
          .dump(),
      Json({{"timestamp", at},
            {"type", "response_item"},
            {"payload",
             {{"type", "message"},
              {"role", "assistant"},
              {"content", Json::array({{{"type", "output_text"}, {"text", "Fixed."}}})}}}})
          .dump(),
      report({{"input_tokens", tokens - 100}, {"output_tokens", 100}, {"total_tokens", tokens}},
             id),
  };
}

// Turns records into text and keeps their order, so one comparison checks both the content and the
// sorting.
std::vector<std::string> described(const std::vector<AgentSession>& v) {
  std::vector<std::string> out;
  for (const auto& s : v) out.push_back(describe(s));
  return out;
}

// Sessions come out newest first by updated_at: the row for t-web is inserted before t-api but is
// expected after it. Tokens are taken from the rollouts, 1234 and 560, and the source of each
// session is its rollout and not the database.
TEST(CodexStateDatabase, ThreadsOfTheNewestDatabaseWhoseRolloutsAreInTheStore) {
  // The expected local times are Beijing's.
  const palimar::testing::ScopedTimeZone zone("Asia/Shanghai");
  TempHome home;
  const fs::path codex = home.path() / ".codex";
  const fs::path day = codex / "sessions" / "2026" / "03" / "01";
  const fs::path api = day / "rollout-2026-03-01T16-00-00-t-api.jsonl";
  const fs::path web = day / "rollout-2026-02-27T09-30-00-t-web.jsonl";
  // The folder in this header differs on purpose from the one in the database row, which makes it
  // visible which of the two is used.
  write_lines(api, current_rollout("t-api", "/w/api-from-meta", 1234));
  write_lines(web, current_rollout("t-web", "/w/web", 560));
  // A rollout outside the store, and a link in the store that leads to it.
  const fs::path outside = home.path() / "elsewhere" / "rollout-t-out.jsonl";
  write_lines(outside, current_rollout("t-out", "/w/out", 9));
  // The link itself lies inside the store and only its target does not, so a check of the written
  // path alone would accept it. The path has to be resolved first.
  fs::create_symlink(outside, day / "rollout-t-link.jsonl");
  // The number has to be compared as a number: as text, state_9 would sort after state_10 and the
  // wrong database would be chosen. The rows to be skipped carry later times than the valid ones,
  // so a row let through by mistake would show up at the front of the list.
  make_state_db(codex / "state_10.sqlite",
                {
                    // The column's folder wins over the rollout's; an empty one falls back
                    // to it; a missing title reads as untitled.
                    {"t-web", web.string(), 1772155800, "", std::nullopt},
                    {"t-api", api.string(), 1772352000, "/w/api", "Fix the flaky test"},
                    // Skipped: the file is gone, lies outside, leads outside, or is named
                    // by a relative path.
                    {"t-gone", (day / "rollout-t-gone.jsonl").string(), 1772352100, "/w/g", "g"},
                    {"t-out", outside.string(), 1772352200, "/w/out", "o"},
                    {"t-link", (day / "rollout-t-link.jsonl").string(), 1772352300, "/w/l", "l"},
                    {"t-rel", "sessions/2026/03/01/rollout-2026-03-01T16-00-00-t-api.jsonl",
                     1772352400, "/w/r", "r"},
                });
  // A database of an older version (a lower number) is not read.
  make_state_db(codex / "state_9.sqlite", {{"t-old", api.string(), 1772352500, "/w/o", "old"}});

  // The reader reports the path with links resolved. The expected text is resolved the same way,
  // since the temporary folder may itself be reached through a link.
  const std::string api_src = fs::canonical(api).string();
  const std::string web_src = fs::canonical(web).string();
  EXPECT_EQ(
      described(read_all()),
      (std::vector<std::string>{
          "{t-api | codex | Codex | Fix the flaky test | api | /w/api | "
          "2026-03-01T16:00:00+08:00 | 0 | " +
              api_src + " | 1234}",
          "{t-web | codex | Codex | （无标题会话） | web | /w/web | 2026-02-27T09:30:00+08:00 | "
          "0 | " +
              web_src + " | 560}",
      }));

  // An index, when there is one, is the only list read.
  write_lines(codex / "sessions" / "x1.jsonl", {meta("x1", "/w/x")});
  write_lines(codex / "session_index.jsonl", {index_line("x1", "From the index", "2025")});
  // The database from above is still in place, so a single result shows that the two lists are not
  // merged.
  const auto indexed = read_all();
  ASSERT_EQ(indexed.size(), 1u);
  EXPECT_EQ(indexed[0].id, "x1");
  EXPECT_EQ(indexed[0].source, (codex / "session_index.jsonl").string());
}

// Reading must end in an empty list and not in an error, whether the database has the wrong
// tables, lacks a needed column, is no database at all or is locked by a writer.
TEST(CodexStateDatabase, ADatabaseThatCannotBeReadGivesNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> sql;  // empty: a file that is not a database
  } cases[] = {
      {"no threads table", {"CREATE TABLE sessions(id, rollout_path, updated_at, cwd, title)"}},
      {"no rollout_path column", {"CREATE TABLE threads(id, updated_at, cwd, title)"}},
      {"not a database", {}},
  };
  for (const auto& c : cases) {
    // Each case gets a home of its own, so no database of an earlier case is left for the next one
    // to find.
    TempHome home;
    const fs::path db = home.path() / ".codex" / "state_5.sqlite";
    if (c.sql.empty()) {
      write_lines(db, {"this is not a database"});
    } else {
      make_sqlite(db, c.sql);
    }
    EXPECT_TRUE(read_all().empty()) << c.name;
  }

  // The CLI writing: a reader waits at most its busy time-out, then lists nothing.
  TempHome home;
  const fs::path codex = home.path() / ".codex";
  const fs::path rollout = codex / "sessions" / "rollout-t1.jsonl";
  write_lines(rollout, current_rollout("t1", "/w/a", 10));
  make_state_db(codex / "state_5.sqlite", {{"t1", rollout.string(), 1772352000, "/w/a", "t"}});
  // Shows that the database can be read before it is locked; without this, the empty result
  // further down could have another cause.
  ASSERT_EQ(read_all().size(), 1u);
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open((codex / "state_5.sqlite").c_str(), &writer), SQLITE_OK);
  // With SQLite's rollback journal, an exclusive transaction keeps other connections from reading
  // as well as from writing, and it lasts until the ROLLBACK below.
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  // The steady clock is used because a change of the system time during the wait would distort the
  // measurement.
  const auto started = std::chrono::steady_clock::now();
  const auto locked = read_all();
  // Taken before the lock is released, so the figure covers the blocked read and nothing else.
  const auto waited = std::chrono::steady_clock::now() - started;
  sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
  EXPECT_TRUE(locked.empty());
  // The three extra seconds leave room for a slow machine; the point is that the wait has an upper
  // bound.
  EXPECT_LT(waited, kCodexStateBusyTimeout + std::chrono::seconds(3));
}

// The transcript reader gets its path from a session record, so it has to apply the store boundary
// itself and cannot rely on the listing having skipped the row.
TEST(CodexStateDatabase, TranscriptsReadTheNamedRolloutInsideTheStoreOnly) {
  TempHome home;
  const fs::path store = home.path() / ".codex" / "sessions";
  // A rollout whose name does not hold the id: found only through the name the record gives.
  const fs::path named = store / "2026" / "03" / "01" / "renamed.jsonl";
  write_lines(named, current_rollout("t-api", "/w/api", 10));
  const fs::path outside = home.path() / "elsewhere" / "rollout-t-out.jsonl";
  write_lines(outside, current_rollout("t-out", "/w/out", 10, "private"));
  fs::create_symlink(outside, store / "linked.jsonl");

  // Fills in just the id, the agent and the source, with no listing involved, which lets a test
  // hand over a source that read_all would never return. Each message becomes "role: text", so one
  // comparison covers both.
  auto read = [](const std::string& id, const fs::path& source) {
    AgentSession s;
    s.id = id;
    s.agent_id = "codex";
    s.source = source.string();
    std::vector<std::string> out;
    for (const auto& m : read_agent_transcript(s, 10)) out.push_back(m.role + ": " + m.text);
    return out;
  };
  // Only the two messages appear; the header and the token report are not part of the
  // conversation.
  EXPECT_EQ(read("t-api", named),
            (std::vector<std::string>{"user: Fix the flaky test", "assistant: Fixed."}));
  // Both files exist and hold readable messages, so an empty result can only come from the place
  // they lead to: the first is outside the store, the second is a link to the same file.
  EXPECT_TRUE(read("t-out", outside).empty());
  EXPECT_TRUE(read("t-link", store / "linked.jsonl").empty());
}

// Two sessions as the current CLI writes them, each a rollout whose lines are stamped
// minutes apart, listed by an index or by a state database. What was said is found by the
// search, and each rollout is timed on its own; the two ways of listing agree.
class CodexAcrossTheSystem : public ::testing::TestWithParam<bool> {};

// The parameter changes nothing but the way the two sessions are listed. The rollouts and the
// expected values are the same for both runs, which is how the two ways are shown to agree.
TEST_P(CodexAcrossTheSystem, WordsAreFoundAndEachRolloutIsTimed) {
  const bool with_index = GetParam();
  forget_session_work();
  TempHome home;
  const fs::path codex = home.path() / ".codex";
  const fs::path day = codex / "sessions" / "2026" / "03" / "01";
  // The clock is read once, and stamps, file times and expected values are all offsets from this
  // value, so time passing during the test cannot shift the results.
  const int64_t now = std::time(nullptr);
  auto stamp = [](int64_t at) {
    return common::format_rfc3339_utc(common::SystemTime(std::chrono::seconds(at)));
  };
  // The offsets are seconds after now and must not be empty, because the first one dates the
  // header and the last one the token report. The first message is the user's and each later one
  // is the assistant's.
  auto rollout = [&](const std::string& id, const std::string& ask,
                     const std::vector<int64_t>& offsets, int64_t tokens) {
    const fs::path file = day / ("rollout-2026-03-01T16-00-00-" + id + ".jsonl");
    std::vector<std::string> lines = {
        Json({{"timestamp", stamp(now + offsets.front())},
              {"type", "session_meta"},
              {"payload", {{"id", id}, {"cwd", "/w/" + id}, {"cli_version", "0.169.0"}}}})
            .dump()};
    for (size_t i = 0; i < offsets.size(); ++i) {
      const bool user = i == 0;
      lines.push_back(
          Json({{"timestamp", stamp(now + offsets[i])},
                {"type", "response_item"},
                {"payload",
                 {{"type", "message"},
                  {"role", user ? "user" : "assistant"},
                  {"content",
                   Json::array({{{"type", user ? "input_text" : "output_text"},
                                 {"text", user ? ask : "Done " + std::to_string(i)}}})}}}})
              .dump());
    }
    // The thread's running total, reported with the last message.
    lines.push_back(
        Json({{"timestamp", stamp(now + offsets.back())},
              {"type", "token_usage_record"},
              {"payload", {{"thread_id", id}, {"thread_token_usage", {{"total_tokens", tokens}}}}}})
            .dump());
    write_lines(file, lines);
    // Half an hour after now is later than any line in the file, so a reader that used the file's
    // time in place of the line stamps would give visibly different results.
    set_mtime(file, now + 1800);
    return file;
  };
  // 0, 5 and 10 minutes in: one stretch of 10 minutes, 11 counted; 0 and 2: 3 counted.
  const fs::path a = rollout("t-api", "Fix the flaky test", {0, 300, 600}, 900);
  const fs::path b = rollout("t-web", "Rename the button", {0, 120}, 40);
  if (with_index) {
    // These times are fixed and unrelated to now. They may serve the list, but the work times and
    // token quarters checked below cannot come from them.
    write_lines(codex / "session_index.jsonl",
                {index_line("t-api", "Tests", "2026-03-01T16:00:00Z"),
                 index_line("t-web", "Button", "2026-03-01T16:10:00Z")});
  } else {
    // The second row is a minute older than the first, and neither time equals the last stamp in
    // its rollout, so an activity time taken from the database would not match.
    make_state_db(codex / "state_5.sqlite",
                  {{"t-api", a.string(), now, "/w/t-api", "Tests"},
                   {"t-web", b.string(), now - 60, "/w/t-web", "Button"}});
  }
  const std::vector<AgentSession> sessions = read_all();
  ASSERT_EQ(sessions.size(), 2u);

  const palimar::testing::SessionSearchSources sources(sessions);
  // The capitals show that case is ignored. The word occurs only in the message text and not in
  // the title "Tests", so the hit proves that the rollout was searched.
  const auto hits = search_workspace("FLAKY", 40, sources);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].title, "Tests · …Fix the flaky test…");
  EXPECT_EQ(hits[0].session_id, "t-api");

  // Results are keyed by folder, which is different for each session, so the comparison doesn't
  // depend on the order of the records.
  std::map<std::string, int64_t> minutes;
  std::map<std::string, int64_t> last_active;
  for (const auto& r : build_session_work_records(sessions)) {
    minutes[r.cwd] = r.minutes;
    last_active[r.cwd] = r.last_active;
  }
  // The span from first to last message counts one minute more than its length: 600 seconds give
  // 10 + 1 = 11 and 120 seconds give 2 + 1 = 3.
  EXPECT_EQ(minutes, (std::map<std::string, int64_t>{{"/w/t-api", 11}, {"/w/t-web", 3}}));
  // The files were last written half an hour after their last line.
  EXPECT_EQ(last_active,
            (std::map<std::string, int64_t>{{"/w/t-api", now + 600}, {"/w/t-web", now + 120}}));

  // Each session's tokens are dated by its report, whichever way it was listed.
  std::map<std::string, std::vector<TimedTokens>> timed;
  for (const auto& s : sessions) timed[s.cwd] = s.timed_tokens;
  auto quarter = [](int64_t at) { return at - at % kTokenQuarterSeconds; };
  // Each rollout has a single report, so its whole total falls into one quarter, the one holding
  // the last message: 900 at now + 600 and 40 at now + 120.
  EXPECT_EQ(timed, (std::map<std::string, std::vector<TimedTokens>>{
                       {"/w/t-api", {{quarter(now + 600), 900}}},
                       {"/w/t-web", {{quarter(now + 120), 40}}}}));
}

// Bool() runs the test with false and with true, so both ways of listing are covered.
INSTANTIATE_TEST_SUITE_P(IndexAndStateDatabase, CodexAcrossTheSystem, ::testing::Bool(),
                         [](const auto& info) {
                           // GoogleTest requires these names to be unique and made of letters,
                           // digits or underscores; they take the place of a bare index in the
                           // test's name.
                           return info.param ? std::string("Index") : std::string("StateDatabase");
                         });

}  // namespace
}  // namespace palimar::agents
