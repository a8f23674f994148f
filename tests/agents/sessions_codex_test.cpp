#include <gtest/gtest.h>

#include <fstream>

#include "agents/sessions_sources.h"
#include "support/session_fixtures.h"
#include "support/temp_home.h"

namespace palimar::agents {
namespace {

namespace fs = std::filesystem;
using testing::describe;
using testing::set_mtime;
using testing::TempHome;
using testing::write_lines;

std::string meta(const std::string& sid, const std::string& cwd) {
  return Json({{"type", "session_meta"}, {"payload", {{"session_id", sid}, {"cwd", cwd}}}}).dump();
}
std::string report(const Json& usage, const std::string& thread = "") {
  Json p = {{"thread_token_usage", usage}};
  if (!thread.empty()) p["thread_id"] = thread;
  return Json({{"type", "token_usage_record"}, {"payload", p}}).dump();
}
std::string index_line(const std::string& id, const Json& name, const std::string& at) {
  return Json({{"id", id}, {"thread_name", name}, {"updated_at", at}}).dump();
}

std::vector<AgentSession> read_all() {
  std::vector<AgentSession> out;
  read_codex_sessions(out);
  return out;
}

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
  set_mtime(codex / "sessions" / "old.jsonl", 1000);
  // No header: contributes nothing.
  write_lines(codex / "sessions" / "nohead.jsonl", {report({{"total_tokens", 99}})});
  write_lines(index, {
                         index_line("s1", "Fix api", "2025-05-01T10:00:00+08:00"),
                         index_line("s2", "", "2025-05-02T10:00:00+08:00"),
                         index_line("t3", 5, "2025-05-03T10:00:00+08:00"),
                         R"({"id":""})",
                         "not json",
                         index_line("s1", "Fix api again", "2025-05-04T10:00:00+08:00"),
                     });
  EXPECT_EQ(read_all().size(), 3u);
  const auto out = read_all();
  std::vector<std::string> got;
  for (const auto& s : out) got.push_back(describe(s));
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

TEST(CodexSessions, NoIndexNoSessions) {
  TempHome home;
  write_lines(home.path() / ".codex" / "sessions" / "a.jsonl", {meta("s1", "/w")});
  EXPECT_TRUE(read_all().empty());
}

TEST(CodexSessions, HeaderAndTailWindows) {
  TempHome home;
  const fs::path codex = home.path() / ".codex";
  const std::string filler =
      Json({{"type", "event"}, {"payload", {{"text", std::string(1000, 'x')}}}}).dump();
  // Header beyond the first 128 KiB: nothing.
  {
    std::vector<std::string> lines(140, filler);
    lines.push_back(meta("late", "/w/late"));
    write_lines(codex / "sessions" / "late.jsonl", lines);
  }
  // 1 MiB rollout: the last of three reports in its final 512 KiB wins; one early report
  // outside the tail is never seen.
  {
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
  EXPECT_EQ(out[0].cwd, "");
  EXPECT_EQ(out[1].tokens, 30);
  EXPECT_EQ(out[1].cwd, "/w/big");
  EXPECT_EQ(out[2].tokens, 30);  // ids of a report without usage still join
}

TEST(CodexSessions, IndexIsReadFromItsNewestEnd) {
  TempHome home;
  const fs::path codex = home.path() / ".codex";
  std::vector<std::string> lines;
  for (int i = 0; i < 450; ++i) lines.push_back(index_line("s" + std::to_string(i), "t", "2025"));
  write_lines(codex / "session_index.jsonl", lines);
  auto out = read_all();
  ASSERT_EQ(out.size(), 400u);
  EXPECT_EQ(out.front().id, "s50");
  EXPECT_EQ(out.back().id, "s449");

  // Past 2 MiB the oldest lines fall away and the newest is still listed.
  lines.clear();
  const std::string pad(4000, 'p');
  for (int i = 0; i < 600; ++i)
    lines.push_back(Json({{"id", "b" + std::to_string(i)}, {"thread_name", pad}}).dump());
  write_lines(codex / "session_index.jsonl", lines);
  out = read_all();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back().id, "b599");
  EXPECT_LT(out.size(), 600u);
}

}  // namespace
}  // namespace palimar::agents
