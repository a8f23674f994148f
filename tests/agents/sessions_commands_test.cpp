/*
 * Seeds temporary home folders with agent files and databases, runs the scan over them, and checks
 * the JSON array that comes back. The home is set up before the scan, which looks for its sources
 * there. Passing true forces a read of the seeded data, while false may return the answer kept
 * from an earlier call, so the tests begin with a forced scan. The result is tested for truth
 * before it is dereferenced, since a scan can also report failure.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "agents/sessions_commands.h"
#include "agents/sessions_list.h"
#include "support/session_fixtures.h"
#include "support/temp_home.h"

namespace palimar::agents {
namespace {

namespace fs = std::filesystem;
using testing::make_sqlite;
using testing::set_mtime;
using testing::TempHome;
using testing::write_lines;

TEST(ScanAgentSessions, EmptyHomeAnswersAnEmptyArray) {
  TempHome home;
  auto out = scan_agent_sessions(true);
  // Finding no sources counts as success with an empty array, not as an error or a null.
  ASSERT_TRUE(out);
  EXPECT_EQ(common::dump_json(*out), "[]");
}

TEST(ScanAgentSessions, SeededHomeAcrossSourcesNewestFirst) {
  TempHome home;
  const fs::path h = home.path();
  const fs::path shop = h / "work" / "shop";
  const fs::path api = h / "work" / "api";
  fs::create_directories(shop);
  fs::create_directories(api);
  // Claude Code, 2023-11-15T06:13:20+08:00.
  const fs::path claude = h / ".claude" / "projects" / "shop" / "c1.jsonl";
  write_lines(
      claude,
      {Json({{"type", "user"}, {"cwd", shop.string()}, {"message", {{"content", "Fix checkout"}}}})
           .dump(),
       R"({"type":"assistant","usage":{"input_tokens":-5}})"});
  // The transcript lines carry no time, so the file's modification time stands in for it:
  // 1700000000 is 22:13:20Z on 14 November 2023. It has to be set after the write, which would
  // otherwise leave the current time.
  set_mtime(claude, 1700000000);
  // Codex written in UTC: newer than the Claude session, though its text sorts lower.
  write_lines(h / ".codex" / "sessions" / "r.jsonl",
              {Json({{"type", "session_meta"}, {"payload", {{"id", "x1"}, {"cwd", api.string()}}}})
                   .dump()});
  // The index is joined to the session file by the id x1 and supplies its title and time.
  write_lines(h / ".codex" / "session_index.jsonl",
              {R"({"id":"x1","thread_name":"Codex work","updated_at":"2023-11-14T23:00:00Z"})"});
  // OpenCode, newest.
  make_sqlite(
      h / ".local" / "share" / "opencode" / "opencode.db",
      {"CREATE TABLE session(id, parent_id, directory, title, time_created, time_updated)",
       "INSERT INTO session VALUES ('o1', NULL, '" + api.string() + "', 'Open', 0, 1750000000000)",
       "INSERT INTO session VALUES ('o2', NULL, '/gone', 'Dropped', 0, 1760000000000)"});

  auto out = scan_agent_sessions(true);
  ASSERT_TRUE(out);
  // Four sessions were seeded. The newest one, o2, is left out because its folder /gone does not
  // exist, whereas shop and api were created above.
  ASSERT_EQ(out->size(), 3u);
  EXPECT_EQ((*out)[0]["id"], "o1");
  EXPECT_EQ((*out)[1]["id"], "x1");
  EXPECT_EQ((*out)[2]["id"], "c1");  // 2023-11-15T06:13:20+08:00 is 2023-11-14T22:13:20Z
  // The keys are collected in iteration order, so this pins the order of fields in the output as
  // well as their names. The expected order is not alphabetical, so the JSON type has to keep
  // insertion order.
  std::vector<std::string> keys;
  for (auto it = (*out)[1].begin(); it != (*out)[1].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "agentId", "agent", "title", "project", "cwd",
                                            "updatedAt", "messageCount", "source", "tokens"}));
  // A negative count from the transcript is passed through as it is, not clamped to 0.
  EXPECT_EQ((*out)[2]["tokens"], -5);
  EXPECT_EQ((*out)[2]["messageCount"], 2u);
  EXPECT_EQ((*out)[2]["title"], "Fix checkout");

  // Not fresh within 30 seconds: the same answer without reading, even after a change.
  fs::remove(claude);
  auto cached = scan_agent_sessions(false);
  ASSERT_TRUE(cached);
  EXPECT_EQ(*cached, *out);
  // The forced scan reads the disk again and no longer finds the removed transcript: 3 - 1 = 2.
  EXPECT_EQ(scan_agent_sessions(true)->size(), 2u);

  // The phone's list keeps the chat agents only.
  EXPECT_EQ(chat_sessions_json(false, 1).size(), 1u);
}

TEST(ScanAgentSessions, DisplayNamesComeFromTheCatalogue) {
  TempHome home;
  const fs::path d = home.path() / "w";
  fs::create_directories(d);
  // The source calls it "Codex"; the catalogue's name wins.
  write_lines(
      home.path() / ".codex" / "sessions" / "r.jsonl",
      {Json({{"type", "session_meta"}, {"payload", {{"id", "x1"}, {"cwd", d.string()}}}}).dump()});
  write_lines(home.path() / ".codex" / "session_index.jsonl",
              {R"({"id":"x1","thread_name":"Codex work","updated_at":"2023-11-14T23:00:00Z"})"});
  auto out = scan_agent_sessions(true);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ((*out)[0]["agent"], "Codex CLI");
}

TEST(ScanAgentSessions, ALockedDatabaseLeavesTheOtherSourcesListed) {
  TempHome home;
  const fs::path h = home.path();
  const fs::path w = h / "w";
  fs::create_directories(w);
  write_lines(
      h / ".claude" / "projects" / "p" / "c1.jsonl",
      {Json({{"type", "user"}, {"cwd", w.string()}, {"message", {{"content", "hi"}}}}).dump()});
  const fs::path db = h / ".local" / "share" / "opencode" / "opencode.db";
  make_sqlite(db, {"CREATE TABLE session(id, parent_id, directory, title, time_created, "
                   "time_updated)",
                   "INSERT INTO session VALUES ('o1', NULL, '" + w.string() + "', 'Open', 0, 0)"});
  // The agent holds its database locked for longer than the reader waits.
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto locked = scan_agent_sessions(true);
  // The lock is released and the handle closed before any assertion on the result, because a
  // failed ASSERT returns from the test at once and would leave both behind.
  sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
  ASSERT_TRUE(locked);
  // A source that cannot be read costs only its own rows; the scan as a whole still succeeds.
  ASSERT_EQ(locked->size(), 1u);
  EXPECT_EQ((*locked)[0]["id"], "c1");
  // Once the lock is gone, the next fresh scan reads the database again.
  EXPECT_EQ(scan_agent_sessions(true)->size(), 2u);
}

}  // namespace
}  // namespace palimar::agents
