// Database-backed sources: Copilot CLI, CodeBuddy's session index, ZCode and OpenCode,
// and the read-only connection they share.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "agents/sessions_sources.h"
#include "common/sqlite_readonly.h"
#include "support/scoped_env.h"
#include "support/session_fixtures.h"
#include "support/temp_home.h"

namespace palimar::agents {
namespace {

namespace fs = std::filesystem;
using testing::describe;
using testing::make_sqlite;
using testing::TempHome;

// Renders records in the order the reader gave them, so one vector comparison checks the fields
// and the order together. The parts of each string are id, agent id, agent, title, project, cwd,
// time, message count, source and tokens.
std::vector<std::string> described(const std::vector<AgentSession>& v) {
  std::vector<std::string> out;
  for (const auto& s : v) out.push_back(describe(s));
  return out;
}

// Holds a write lock on a database until destroyed.
class WriteLock {
 public:
  // BEGIN EXCLUSIVE asks for the lock straight away, where a plain BEGIN would wait for the first
  // statement. Outside write-ahead-log mode it shuts out readers on other connections too.
  explicit WriteLock(const fs::path& db) {
    sqlite3_open(db.c_str(), &h_);
    sqlite3_exec(h_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
  }
  // Ends the transaction before closing, so the database can be read again once the object goes
  // out of scope.
  ~WriteLock() {
    sqlite3_exec(h_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(h_);
  }

 private:
  sqlite3* h_ = nullptr;
};

TEST(SqliteReadonly, StrictColumnTypesAndNoWrites) {
  TempHome home;
  const fs::path db = home.path() / "t.db";
  // The columns have no declared type, so SQLite converts nothing on insert: 5 stays an integer
  // and '9' stays text. The three rows cover text, integer, null and real values.
  make_sqlite(db, {"CREATE TABLE t(a, b)", "INSERT INTO t VALUES ('x', 5), (7, NULL), (1.5, '9')"});
  auto conn = common::SqliteReadonly::open(db, std::chrono::milliseconds(100));
  ASSERT_TRUE(conn) << conn.error();
  // The checks below go row by row in insertion order, which only the ORDER BY guarantees.
  auto stmt = conn->prepare("SELECT a, b FROM t ORDER BY rowid");
  ASSERT_TRUE(stmt);
  // A step has two layers: the outer result tells whether it failed, the inner bool whether there
  // is a row.
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(stmt->text(0), std::optional<std::string>("x"));
  EXPECT_EQ(stmt->integer(1), std::optional<int64_t>(5));
  EXPECT_EQ(stmt->text(1), std::nullopt);  // an integer is not read as text
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(stmt->text(0), std::nullopt);
  EXPECT_EQ(stmt->integer(0), std::optional<int64_t>(7));
  EXPECT_TRUE(stmt->is_null(1));
  EXPECT_EQ(stmt->text(1), std::nullopt);
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(stmt->integer(0), std::nullopt);  // a real is not an integer
  EXPECT_EQ(stmt->integer(1), std::nullopt);  // nor is text
  // False here means the rows have run out, which is different from the failed step checked below.
  EXPECT_FALSE(*stmt->step());

  // Preparing an INSERT on a read-only connection succeeds; the refusal comes only when the
  // statement is stepped.
  auto write = conn->prepare("INSERT INTO t VALUES (1, 2)");
  ASSERT_TRUE(write);
  EXPECT_FALSE(write->step().ok());
  EXPECT_FALSE(
      common::SqliteReadonly::open(home.path() / "missing.db", std::chrono::milliseconds(10)).ok());
  // A plain sqlite3_open would create the missing file, so the reader must open it in a mode that
  // does not.
  EXPECT_FALSE(fs::exists(home.path() / "missing.db"));
}

// Untyped columns keep values as inserted, which the rows with a numeric id or a numeric time
// depend on.
const char* kCopilotSchema[] = {
    "CREATE TABLE sessions(id, cwd, summary, updated_at)",
    "CREATE TABLE turns(session_id, turn_index)",
    "CREATE TABLE assistant_usage_events(session_id, input_tokens, output_tokens, "
    "cache_read_tokens, "
    "cache_write_tokens, reasoning_tokens)",
};

TEST(CopilotSessions, RowsTypesAndCounts) {
  TempHome home;
  const fs::path db = home.path() / ".copilot" / "session-store.db";
  const std::string src = db.string();
  std::vector<std::string> sql(std::begin(kCopilotSchema), std::end(kCopilotSchema));
  // Three rows must disappear: s4 has an empty cwd, s5 an integer time and the last an integer id.
  // A NULL or blank summary, as in s2 and s3, only brings in the fallback title.
  for (std::string row : {
           "('s1', '/w/api', 'Fix tests', '2025-05-02T10:00:00Z')",
           "('s2', '/w/web', NULL, '2025-05-01T10:00:00Z')",
           "('s3', '/w/x', '   ', '2025-04-01T10:00:00Z')",
           "('s4', '', 'no cwd', '2025-06-01T10:00:00Z')",
           "('s5', '/w/y', 'numeric time', 1234)",
           "(6, '/w/z', 'numeric id', '2025-07-01T10:00:00Z')",
       })
    sql.push_back("INSERT INTO sessions VALUES " + row);
  // Turns are counted per session: 2 for s1, 1 for s2 and 0 for s3, which has none.
  sql.push_back("INSERT INTO turns VALUES ('s1', 0), ('s1', 1), ('s2', 0)");
  // For s1 the events add up to 10 + 5 + 0 + 1 + 2 = 18 and 1 + 1 + 1 + 1 + 1 = 5, together 23,
  // with the NULL counted as 0 and not wiping out the sum. The 1.5 in s2 is a real, not an
  // integer, and its total is reported as 0.
  sql.push_back(
      "INSERT INTO assistant_usage_events VALUES ('s1', 10, 5, NULL, 1, 2), ('s1', 1, 1, 1, 1, 1), "
      "('s2', 1.5, 0, 0, 0, 0)");
  make_sqlite(db, sql);
  std::vector<AgentSession> out;
  read_copilot_sessions(out);
  EXPECT_EQ(described(out), (std::vector<std::string>{
                                "{s1 | copilot-cli | GitHub Copilot | Fix tests | api | /w/api | "
                                "2025-05-02T10:00:00Z | 2 | " +
                                    src + " | 23}",
                                "{s2 | copilot-cli | GitHub Copilot | Copilot 会话 | web | /w/web "
                                "| 2025-05-01T10:00:00Z | 1 | " +
                                    src + " | 0}",
                                "{s3 | copilot-cli | GitHub Copilot | Copilot 会话 | x | /w/x | "
                                "2025-04-01T10:00:00Z | 0 | " +
                                    src + " | 0}",
                            }));
}

TEST(CopilotSessions, MissingTablesLockedStoreAndCap) {
  TempHome home;
  const fs::path db = home.path() / ".copilot" / "session-store.db";
  std::vector<AgentSession> out;
  // With no database file the reader returns normally and adds nothing.
  read_copilot_sessions(out);
  EXPECT_TRUE(out.empty());

  std::vector<std::string> sql = {"CREATE TABLE sessions(id, cwd, summary, updated_at)"};
  // The millisecond part is i itself, so no two rows share a time even though the seconds wrap at
  // 60. With 150 rows the store exceeds the cap of 120.
  for (int i = 0; i < 150; ++i) {
    char row[160];
    std::snprintf(row, sizeof row,
                  "INSERT INTO sessions VALUES ('s%03d', '/w', 's', '2025-01-01T00:00:%02d.%03dZ')",
                  i, i % 60, i);
    sql.push_back(row);
  }
  make_sqlite(db, sql);
  read_copilot_sessions(out);
  ASSERT_EQ(out.size(), 120u);  // no turns or usage tables: counts stay 0
  EXPECT_EQ(out.front().message_count, 0u);
  EXPECT_EQ(out.front().tokens, 0);

  // A store held locked by the agent gives nothing once the busy timeout has passed.
  WriteLock lock(db);
  // Emptied first, as the 120 records of the previous read would otherwise hide what this one
  // adds.
  out.clear();
  read_copilot_sessions(out);
  EXPECT_TRUE(out.empty());
}

TEST(OpenCodeStyleDatabases, SessionsCountsTokensAndOrder) {
  // The expected local times are Beijing's.
  const palimar::testing::ScopedTimeZone zone("Asia/Shanghai");
  TempHome home;
  const fs::path zc = home.path() / ".zcode" / "cli" / "db" / "db.sqlite";
  const fs::path oc = home.path() / ".local" / "share" / "opencode" / "opencode.db";
  // The time shown is the later of the two columns: z2 was created at 9000 ms and updated at 5000
  // ms, so it shows second 9. A session with a parent is still listed. A blank title, as in z2,
  // gets the fallback, but the NULL title of z3 and the text time of z4 drop their rows.
  make_sqlite(
      zc, {
              "CREATE TABLE session(id, parent_id, directory, title, time_created, time_updated, "
              "tokens_input, "
              "tokens_output, tokens_reasoning, tokens_cache_write)",
              "CREATE TABLE message(id, session_id)",
              "INSERT INTO session VALUES ('z1', NULL, '/p/zz', 'Zed', 1000, 2000, 1, 2, 3, 4)",
              "INSERT INTO session VALUES ('z2', 'z1', '/p/child', '  ', 9000, 5000, NULL, NULL, "
              "NULL, NULL)",
              "INSERT INTO session VALUES ('z3', NULL, '/p/q', NULL, 1, 1, 0, 0, 0, 0)",
              "INSERT INTO session VALUES ('z4', NULL, '/p/q', 'text time', 1, '7', 0, 0, 0, 0)",
              "INSERT INTO message VALUES ('m1', 'z1'), ('m2', 'z1'), ('m3', 'z2')",
          });
  // No message table and no token columns.
  make_sqlite(
      oc, {"CREATE TABLE session(id, parent_id, directory, title, time_created, time_updated)",
           "INSERT INTO session VALUES ('o1', '', '/p/oc', 'Open', 1746063012000, 1746063012999)"});
  std::vector<AgentSession> out;
  read_zcode_opencode_sessions(out);
  const std::string z = zc.string(), o = oc.string();
  // Order holds within each database only: the ZCode rows come first, newest first, and o1 follows
  // although it is far newer. Tokens for z1 are 1 + 2 + 3 + 4 = 10, and the NULLs of z2 give 0.
  // The last 999 ms of o1 are cut off, not rounded up.
  EXPECT_EQ(
      described(out),
      (std::vector<std::string>{
          "{z2 | zcode | ZCode | ZCode 会话 | child | /p/child | 1970-01-01T08:00:09+08:00 | 1 | " +
              z + " | 0}",
          "{z1 | zcode | ZCode | Zed | zz | /p/zz | 1970-01-01T08:00:02+08:00 | 2 | " + z +
              " | 10}",
          "{o1 | opencode | OpenCode | Open | oc | /p/oc | 2025-05-01T09:30:12+08:00 | 0 | " + o +
              " | 0}",
      }));
}

TEST(OpenCodeStyleDatabases, KeepsTheTwoHundredNewest) {
  TempHome home;
  const fs::path oc = home.path() / ".local" / "share" / "opencode" / "opencode.db";
  std::vector<std::string> sql = {
      "CREATE TABLE session(id, parent_id, directory, title, time_created, time_updated)"};
  // Rows go in oldest first, so a reader that just took the first 200 in insertion order would
  // fail the checks below.
  for (int i = 0; i < 250; ++i)
    sql.push_back("INSERT INTO session VALUES ('s" + std::to_string(i) + "', NULL, '/p', 't', 0, " +
                  std::to_string(i * 1000) + ")");
  make_sqlite(oc, sql);
  std::vector<AgentSession> out;
  read_zcode_opencode_sessions(out);
  ASSERT_EQ(out.size(), 200u);
  EXPECT_EQ(out.front().id, "s249");
  // The times run from 0 to 249 seconds, and the newest 200 of them are s249 down to s50.
  EXPECT_EQ(out.back().id, "s50");
}

TEST(CodeBuddyDatabase, CandidatesRowsAndDuplicates) {
  // The expected local times are Beijing's.
  const palimar::testing::ScopedTimeZone zone("Asia/Shanghai");
  TempHome home;
  const fs::path work = home.path() / "work" / "shop";
  fs::create_directories(work);
  const fs::path cn = home.path() / ".config" / "CodeBuddy CN" / "codebuddy-sessions.vscdb";
  const fs::path intl = home.path() / ".config" / "CodeBuddy" / "codebuddy-sessions.vscdb";
  const fs::path mine = home.path() / ".codebuddy" / "codebuddy-sessions.vscdb";
  const std::string w = work.string();
  // The value is pasted between single quotes without escaping, so it must not contain one itself.
  auto row = [](const std::string& key, const std::string& value) {
    return "INSERT INTO ItemTable VALUES ('" + key + "', '" + value + "')";
  };
  // Only the first two rows give records. The others fail in turn on a folder that does not exist,
  // an empty conversation id, text that is not JSON, a key without the session prefix and a value
  // that is a number. None of them stops the rest from being read. Without updatedAt, c2 gets time
  // 0, which is 08:00 on 1 January 1970 in Shanghai.
  make_sqlite(
      cn, {"CREATE TABLE ItemTable(key, value)",
           row("session:1",
               R"({"cwd":")" + w +
                   R"(","conversationId":"c1","title":"  Fix tests ","updatedAt":1746063012000})"),
           row("session:2", R"({"cwd":")" + w + R"(","conversationId":"c2","title":"   "})"),
           row("session:3", R"({"cwd":"/gone/away","conversationId":"c3"})"),
           row("session:4", R"({"cwd":")" + w + R"(","conversationId":""})"),
           row("session:5", "not json"),
           row("other:6", R"({"cwd":")" + w + R"(","conversationId":"c6"})"),
           "INSERT INTO ItemTable VALUES ('session:7', 42)"});
  // The conversation c1 is already known from the first database, so that record stays, with its
  // title and source, and "dup" is ignored. The entry whose cwd starts with two slashes is not
  // listed.
  make_sqlite(intl,
              {"CREATE TABLE ItemTable(key, value)",
               row("session:1", R"({"cwd":")" + w + R"(","conversationId":"c1","title":"dup"})"),
               row("session:8", R"({"cwd":"//server/share","conversationId":"c8"})")});
  // A database without ItemTable adds nothing and does not disturb the records from the other two.
  make_sqlite(mine, {"CREATE TABLE Other(x)"});
  std::vector<AgentSession> out;
  read_codebuddy_db_sessions(out);
  EXPECT_EQ(described(out), (std::vector<std::string>{
                                "{c1 | codebuddy | CodeBuddy | Fix tests | shop | " + w +
                                    " | 2025-05-01T09:30:12+08:00 | 0 | " + cn.string() + " | 0}",
                                "{c2 | codebuddy | CodeBuddy | CodeBuddy 会话 | shop | " + w +
                                    " | 1970-01-01T08:00:00+08:00 | 0 | " + cn.string() + " | 0}",
                            }));
}

TEST(LockedDatabases, EachReaderGivesUpAfterItsBusyTimeout) {
  TempHome home;
  const fs::path h = home.path();
  const fs::path work = h / "w";
  fs::create_directories(work);
  const fs::path oc = h / ".local" / "share" / "opencode" / "opencode.db";
  make_sqlite(oc,
              {"CREATE TABLE session(id, parent_id, directory, title, time_created, time_updated)",
               "INSERT INTO session VALUES ('o1', NULL, '/p', 't', 0, 0)"});
  const fs::path cb = h / ".codebuddy" / "codebuddy-sessions.vscdb";
  make_sqlite(cb, {"CREATE TABLE ItemTable(key, value)",
                   "INSERT INTO ItemTable VALUES ('session:1', '{\"cwd\":\"" + work.string() +
                       "\",\"conversationId\":\"c1\"}')"});
  const fs::path ws = h / ".config" / "Trae" / "User" / "workspaceStorage" / "w1";
  // The workspace folder is stored as a file URI; the path is absolute, so the result has three
  // slashes. Its last part, w, ends up in the fallback title.
  testing::write_text(ws / "workspace.json", "{\"folder\":\"file://" + work.string() + "\"}");
  make_sqlite(ws / "state.vscdb",
              {"CREATE TABLE ItemTable(key, value)",
               "INSERT INTO ItemTable VALUES ('icube-ai-agent-storage-input-history', "
               "'[{\"inputText\":\"typed\"}]')"});
  // Each case pairs a reader with the database to lock and the title expected before and during
  // the lock.
  struct Case {
    const char* name;
    fs::path db;
    void (*reader)(std::vector<AgentSession>&);
    std::string unlocked_title, locked_title;  // "" for no record
  } cases[] = {
      {"opencode", oc, read_zcode_opencode_sessions, "t", ""},
      {"codebuddy", cb, read_codebuddy_db_sessions, "CodeBuddy 会话", ""},
      // A locked input history still lists the workspace, with its fallback title.
      {"trae", ws / "state.vscdb", read_trae_sessions, "typed", "Trae 工作区 · w"},
  };
  for (const auto& c : cases) {
    std::vector<AgentSession> out;
    // The unlocked read comes first to show that the seeded data gives one record, so that a
    // change in the second read can only come from the lock.
    c.reader(out);
    ASSERT_EQ(out.size(), 1u) << c.name;
    EXPECT_EQ(out[0].title, c.unlocked_title) << c.name;
    // Declared inside the loop body, so the lock is dropped at the end of each round, before the
    // next database is tried.
    WriteLock lock(c.db);
    out.clear();
    c.reader(out);
    if (c.locked_title.empty()) {
      EXPECT_TRUE(out.empty()) << c.name;
    } else {
      ASSERT_EQ(out.size(), 1u) << c.name;
      EXPECT_EQ(out[0].title, c.locked_title) << c.name;
      // The history supplies both title and count, so while it is locked the count falls to 0 as
      // well.
      EXPECT_EQ(out[0].message_count, 0u) << c.name;
    }
  }
}

TEST(LockedDatabases, AWriteAheadLogStoreStaysReadableWhileTheAgentWrites) {
  TempHome home;
  const fs::path h = home.path();
  const fs::path work = h / "w";
  fs::create_directories(work);
  const fs::path oc = h / ".local" / "share" / "opencode" / "opencode.db";
  make_sqlite(oc, {"CREATE TABLE session(id, parent_id, directory, title, time_created, "
                   "time_updated)",
                   "INSERT INTO session VALUES ('o1', NULL, '" + work.string() + "', 't', 0, 0)"});
  // The running agent keeps the store open with a write of its own under way.
  sqlite3* agent = nullptr;
  ASSERT_EQ(sqlite3_open(oc.c_str(), &agent), SQLITE_OK);
  // In this mode a writer appends to a separate log, and readers go on seeing the last committed
  // state. The setting is stored in the database, so it applies to the reader's connection too.
  ASSERT_EQ(sqlite3_exec(agent, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock, and o2 stays uncommitted while the reader runs.
  ASSERT_EQ(sqlite3_exec(
                agent, "BEGIN IMMEDIATE; INSERT INTO session VALUES ('o2', NULL, '/w', 'u', 0, 0)",
                nullptr, nullptr, nullptr),
            SQLITE_OK);
  std::vector<AgentSession> out;
  read_zcode_opencode_sessions(out);
  // Must follow the read, which is meant to happen during the open write, and precede the
  // assertion, which could return early and leak the handle.
  sqlite3_exec(agent, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(agent);
  ASSERT_EQ(out.size(), 1u);  // what was committed, without the write in progress
  EXPECT_EQ(out[0].id, "o1");
}

}  // namespace
}  // namespace palimar::agents
