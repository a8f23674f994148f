/*
 * Checks what happens to sessions after the sources have produced them: filtering, naming, sorting
 * and cutting the list, keeping it for a while, and picking the chat agents. The cache tests take
 * control of time and threads: a clock moved by hand, a source that numbers its scans and a
 * spawner that only stores its tasks, so a background rescan happens when the test runs the stored
 * task. One further test leaves the spawner out and waits for a real thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "agents/sessions_list.h"
#include "common/clock.h"
#include "support/scoped_clock.h"
#include "support/temp_home.h"

namespace palimar::agents {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

AgentSession session(const std::string& id, const std::string& cwd, const std::string& at,
                     const std::string& agent_id = "claude-code") {
  AgentSession s;
  s.id = id;
  s.agent_id = agent_id;
  // A marker: it shows whether the display name has replaced the one from the source.
  s.agent = "source name";
  s.cwd = cwd;
  s.updated_at = at;
  return s;
}

std::vector<std::string> ids(const std::vector<AgentSession>& v) {
  std::vector<std::string> out;
  for (const auto& s : v) out.push_back(s.id);
  return out;
}

TEST(FinishSessionList, FilterNamesAndOrder) {
  TempDir dir;
  const std::string d = dir.path().string();
  // The three rows dated 2030 have no usable folder: blank, missing or on a network. They would
  // lead the list if the filter let them through. The antigravity row stays despite its empty cwd,
  // and padded stays because the spaces are trimmed.
  std::vector<AgentSession> in = {
      session("utc-later", d, "2025-05-01T09:59:59Z"),
      session("east-earlier", d, "2025-05-01T10:00:00+08:00"),
      session("same-instant-utc", d, "2025-05-01T02:00:00Z"),
      session("blank-cwd", "  ", "2030-01-01T00:00:00Z"),
      session("gone", d + "/gone", "2030-01-01T00:00:00Z"),
      session("share", "//server/share", "2030-01-01T00:00:00Z"),
      session("padded", "  " + d + "  ", "2025-05-01T02:00:00Z"),
      session("unreadable-time", d, "yesterday"),
      session("empty-time", d, ""),
      session("antigravity", "", "2025-05-01T00:00:00Z", "antigravity"),
      session("unknown-agent", d, "2024-01-01T00:00:00Z", "mystery"),
      session("sqlite-utc", d, "2025-05-01 09:59:58"),
  };
  auto names = [](std::string_view id) -> std::string {
    if (id == "claude-code") return "Claude Code";
    if (id == "antigravity") return "Antigravity";
    return std::string(id);
  };
  const auto out = finish_session_list(in, names);
  // Times are compared as instants: 10:00 at +08:00 is 02:00 UTC, equal to the next two, and equal
  // times keep their input order. A time without a zone counts as UTC, and unreadable or empty
  // times come last.
  EXPECT_EQ(ids(out), (std::vector<std::string>{"utc-later", "sqlite-utc", "east-earlier",
                                                "same-instant-utc", "padded", "antigravity",
                                                "unknown-agent", "unreadable-time", "empty-time"}));
  EXPECT_EQ(out[0].agent, "Claude Code");
  EXPECT_EQ(out[6].agent, "source name");  // a name equal to the id leaves the source's
}

TEST(FinishSessionList, KeepsTheEightHundredNewest) {
  TempDir dir;
  std::vector<AgentSession> in;
  for (int i = 0; i < 1000; ++i) {
    char at[40];
    // One second apart, up to 00:16:39, so the id grows with the time and the newest 800 are 999
    // down to 200.
    std::snprintf(at, sizeof at, "2025-01-01T00:%02d:%02dZ", i / 60, i % 60);
    in.push_back(session(std::to_string(i), dir.path().string(), at));
  }
  const auto out = finish_session_list(in, {});
  ASSERT_EQ(out.size(), 800u);
  EXPECT_EQ(out.front().id, "999");
  EXPECT_EQ(out.back().id, "200");
}

class SessionCacheTest : public ::testing::Test {
 protected:
  SessionList make_list() {
    SessionSource source = [this](std::vector<AgentSession>& out) {
      // Each scan yields a new id, so the id in a result tells which scan made it.
      ++scans_;
      out.push_back(session("s" + std::to_string(scans_.load()), dir_.path().string(),
                            "2025-01-01T00:00:00Z"));
    };
    return SessionList({source}, {},
                       [this](std::function<void()> task) { spawned_.push_back(std::move(task)); });
  }

  TempDir dir_;
  palimar::testing::ScopedClock clock_;
  std::atomic<int> scans_{0};
  std::vector<std::function<void()>> spawned_;
};

TEST_F(SessionCacheTest, CollectReusesTheListForThirtySeconds) {
  auto list = make_list();
  EXPECT_EQ(ids(list.collect()), std::vector<std::string>{"s1"});
  clock_->advance(std::chrono::milliseconds(29999));
  EXPECT_EQ(ids(list.collect()), std::vector<std::string>{"s1"});
  EXPECT_EQ(scans_, 1);
  // At exactly 30000 ms the list is already stale.
  clock_->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(ids(list.collect()), std::vector<std::string>{"s2"});
  EXPECT_EQ(ids(list.list_fresh()), std::vector<std::string>{"s3"});
  EXPECT_EQ(scans_, 3);
}

TEST_F(SessionCacheTest, CachedNeverScansAndStartsOneRescan) {
  auto list = make_list();
  EXPECT_TRUE(list.cached().empty());
  // The first call's task has not run yet, so this one must not add a second.
  EXPECT_TRUE(list.cached().empty());
  EXPECT_EQ(spawned_.size(), 1u);
  EXPECT_EQ(scans_, 0);
  spawned_.front()();
  EXPECT_EQ(ids(list.cached()), std::vector<std::string>{"s1"});
  EXPECT_EQ(spawned_.size(), 1u);
  // Stale: the old list comes back at once and one new rescan starts.
  clock_->advance(std::chrono::seconds(31));
  EXPECT_EQ(ids(list.cached()), std::vector<std::string>{"s1"});
  EXPECT_EQ(spawned_.size(), 2u);
  spawned_.back()();
  EXPECT_EQ(ids(list.cached()), std::vector<std::string>{"s2"});
}

TEST_F(SessionCacheTest, BackgroundRescanOnARealThread) {
  SessionSource source = [this](std::vector<AgentSession>& out) {
    out.push_back(session("bg", dir_.path().string(), "2025-01-01T00:00:00Z"));
  };
  SessionList list({source}, {});
  EXPECT_TRUE(list.cached().empty());
  // Polls up to 5000 times with a 1 ms pause, ending as soon as the thread has delivered.
  for (int i = 0; i < 5000 && list.cached().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(ids(list.cached()), std::vector<std::string>{"bg"});
}

TEST(RetainChatSessions, KeepsTheFourChatAgentsUpToTheLimit) {
  // Agent ids are matched with their case, so Codex is dropped. Under a limit of 2 the second
  // place goes to c, as b was filtered out before counting.
  std::vector<AgentSession> in = {
      session("a", "", "", "codex"),       session("b", "", "", "cursor"),
      session("c", "", "", "claude-code"), session("d", "", "", "Codex"),
      session("e", "", "", "opencode"),    session("f", "", "", "copilot-cli")};
  EXPECT_EQ(ids(retain_chat_sessions(in, 10)), (std::vector<std::string>{"a", "c", "e", "f"}));
  EXPECT_EQ(ids(retain_chat_sessions(in, 2)), (std::vector<std::string>{"a", "c"}));
}

}  // namespace
}  // namespace palimar::agents
