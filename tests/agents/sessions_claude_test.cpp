/*
 * Writes JSON-lines logs under a temporary home folder, lets read_claude_sessions turn them into
 * session records, and compares the titles, folders, times and token totals with values worked out
 * by hand. Records are expected newest file first, so tests that look a record up by position date
 * their files with set_mtime. Some tests read, change the log and read again in the same process;
 * there the order of write, set_mtime and read_all is part of what is tested. The TempHome must
 * exist before the first path is built, since the logs live under it.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "agents/sessions_sources.h"
#include "common/time.h"
#include "support/scoped_env.h"
#include "support/session_fixtures.h"
#include "support/temp_home.h"

namespace palimar::agents {
namespace {

namespace fs = std::filesystem;
using testing::describe;
using testing::set_mtime;
using testing::TempHome;
using testing::write_lines;

// An empty id leaves message.id out altogether instead of writing an empty string, so the reader
// meets a message that has no id.
std::string user(const std::string& text, const std::string& id = "") {
  Json line = {{"type", "user"}, {"message", {{"role", "user"}, {"content", text}}}};
  if (!id.empty()) line["message"]["id"] = id;
  return line.dump();
}

// Starts from an empty vector on each call, so a second call in the same test shows what a
// repeated read yields and not leftovers of the first.
std::vector<AgentSession> read_all() {
  std::vector<AgentSession> out;
  read_claude_sessions(out);
  return out;
}

// The title comes from the third user line: the reminder block and the local-command caveat are
// passed over, and the leading OS Version line is cut from the text. Tokens: the second report of
// m1 replaces the first with 10 + 5 + 100 = 115, cache reads are left out, the zero report does
// not wipe that value, and the two equal lines without an id add 3 each, giving 121.
TEST(ClaudeSessions, RecordsTitlesCountsAndTokens) {
  // The expected local times are Beijing's.
  const palimar::testing::ScopedTimeZone zone("Asia/Shanghai");
  TempHome home;
  const fs::path proj = home.path() / ".claude" / "projects" / "-home-ann-shop";
  const fs::path a = proj / "aaa.jsonl";
  write_lines(
      a,
      {
          R"({"type":"summary","summary":"x"})",
          R"({"type":"user","cwd":"/home/ann/shop","message":{"content":"<system-reminder>hidden</system-reminder>"}})",
          user("Caveat: this has local-command inside"),
          user("OS Version: 1\nFix the checkout"),
          R"({"type":"assistant","message":{"id":"m1","usage":{"input_tokens":1,"output_tokens":1}}})",
          R"({"type":"assistant","message":{"id":"m1","usage":{"input_tokens":10,"output_tokens":5,"cache_creation_input_tokens":100,"cache_read_input_tokens":999}}})",
          R"({"type":"assistant","message":{"id":"m1","usage":{"input_tokens":0}}})",
          R"({"type":"progress","usage":{"input_tokens":3}})",
          R"({"type":"progress","usage":{"input_tokens":3}})",
          "not json",
      });
  // This is 01:30:12 UTC on 1 May 2025, shown as 09:30:12 in the zone set above. It is also the
  // latest of the three file times, which puts this record first.
  set_mtime(a, 1746063012);
  // No title, only a counted assistant line, no cwd: the folder name is the project.
  const fs::path b = proj / "bbb.jsonl";
  write_lines(b, {R"({"type":"assistant","message":{"content":"ok"}})"});
  set_mtime(b, 1746000000);
  // Nothing countable: no record.
  write_lines(proj / "ccc.jsonl", {R"({"type":"summary"})"});
  set_mtime(proj / "ccc.jsonl", 1745000000);

  const auto out = read_all();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(describe(out[0]),
            "{aaa | claude-code | Claude Code | Fix the checkout | shop | /home/ann/shop | "
            "2025-05-01T09:30:12+08:00 | 4 | " +
                a.string() + " | 121}");
  // With no cwd in the log, the project falls back to the folder name and the cwd field stays
  // empty. An assistant line without usage still counts as a message but adds no tokens.
  EXPECT_EQ(describe(out[1]),
            "{bbb | claude-code | Claude Code | （无标题会话） | -home-ann-shop |  | "
            "2025-04-30T16:00:00+08:00 | 1 | " +
                b.string() + " | 0}");
}

// Seconds since 1970 of the quarter hour that holds the stamp.
int64_t quarter_of(std::string_view stamp) {
  // EXPECT_TRUE does not stop the function, so the next line needs its own fallback for a stamp
  // that does not parse. A valid 08:20 gives the start of its quarter, 08:15.
  const auto t = common::parse_rfc3339(stamp);
  EXPECT_TRUE(t) << stamp;
  const int64_t s = t ? common::to_unix_millis(*t) / 1000 : 0;
  return s - s % kTokenQuarterSeconds;
}

TEST(ClaudeSessions, UsageIsTimedByItsOwnLineAlsoAfterAnAppend) {
  TempHome home;
  const fs::path log = home.path() / ".claude" / "projects" / "-w-shop" / "s.jsonl";
  auto assistant = [](const char* id, int64_t in, const char* at) {
    Json line = {{"type", "assistant"},
                 {"cwd", "/w/shop"},
                 {"message", {{"role", "assistant"}, {"usage", {{"input_tokens", in}}}}}};
    // An empty string stands for a missing key here, as it does for the time stamp below; the line
    // is then written without that key.
    if (*id) line["message"]["id"] = id;
    if (*at) line["timestamp"] = at;
    return line.dump();
  };
  write_lines(log, {user("Fix the cart"), assistant("", 3, "2025-02-20T01:00:00.000Z"),
                    assistant("m1", 15, "2025-03-01T08:07:00.000Z"),
                    // A later report of the same message replaces it, at its own time.
                    assistant("m1", 20, "2025-03-01T08:20:00.000Z"), assistant("", 4, "")});
  // The file was written long after its first lines.
  set_mtime(log, 1767225600);
  auto out = read_all();
  ASSERT_EQ(out.size(), 1u);
  // The total is 3 + 20 + 4: the first report of m1, 15, is replaced and not added.
  EXPECT_EQ(out[0].tokens, 27);
  // The quarter of 08:07 must be absent, because the replaced report takes its 15 tokens with it.
  // The listed parts add up to 23 of the 27.
  EXPECT_EQ(out[0].timed_tokens,
            (std::vector<TimedTokens>{{quarter_of("2025-02-20T01:00:00Z"), 3},
                                      {quarter_of("2025-03-01T08:15:00Z"), 20}}))
      << "the undated 4 belong to the file's own time";

  // Read on from where the last pass stopped.
  std::ofstream(log, std::ios::app) << assistant("m2", 7, "2025-03-02T00:00:00Z") << "\n";
  // The temporary stream above is destroyed at the end of its statement, so the new line is
  // flushed to the file before this read. It adds 7 to the earlier 27.
  out = read_all();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].tokens, 34);
  ASSERT_EQ(out[0].timed_tokens.size(), 3u);
  EXPECT_EQ(out[0].timed_tokens[2], (TimedTokens{quarter_of("2025-03-02T00:00:00Z"), 7}));
}

TEST(ClaudeSessions, AgentsByWorkingFolder) {
  TempHome home;
  const fs::path proj = home.path() / ".claude" / "projects" / "p";
  // Each row pairs a working folder with the agent id and name expected for it. The rows cover
  // Windows and Unix separators and folders below the temporary home; the last one has no known
  // folder name in its path and keeps the default agent.
  struct Case {
    std::string cwd, agent_id, agent;
  } cases[] = {
      {"C:\\Users\\x\\AppData\\Roaming\\Cindy\\w", "cindy", "Cindy"},
      {(home.path() / ".config" / "Cindy" / "w").string(), "cindy", "Cindy"},
      {(home.path() / ".local" / "share" / "Programs" / "Cindy").string(), "cindy", "Cindy"},
      {"/home/x/Doubao/chats", "doubao", "豆包"},
      {"/Users/x/OpenMotion/app", "openmotion", "OpenMotion"},
      {"D:\\Tencent\\Marvis\\a", "marvis", "Marvis"},
      {"/home/x/DeepSeekHarness/p", "deepseek-cli", "DeepSeek Harness"},
      {"/home/x/plain", "claude-code", "Claude Code"},
  };
  int i = 0;
  for (const auto& c : cases) {
    const fs::path f = proj / ("s" + std::to_string(i) + ".jsonl");
    write_lines(
        f, {Json({{"type", "user"}, {"cwd", c.cwd}, {"message", {{"content", "hi"}}}}).dump()});
    // Each file is one second older than the one before, so the newest-first result has the same
    // order as the table and can be compared by index. The increment belongs here, after the file
    // name has used the same i.
    set_mtime(f, 1700000000 - i++);
  }
  const auto out = read_all();
  ASSERT_EQ(out.size(), std::size(cases));
  for (size_t k = 0; k < out.size(); ++k) {
    EXPECT_EQ(out[k].cwd, cases[k].cwd);
    EXPECT_EQ(out[k].agent_id, cases[k].agent_id) << cases[k].cwd;
    EXPECT_EQ(out[k].agent, cases[k].agent);
  }
}

TEST(ClaudeSessions, LineAndByteLimits) {
  TempHome home;
  const fs::path proj = home.path() / ".claude" / "projects" / "p";
  std::vector<std::string> lines;
  for (int i = 0; i < 500; ++i) lines.push_back(user("q" + std::to_string(i)));
  write_lines(proj / "long.jsonl", lines);
  // An invalid line ends the first pass.
  write_lines(proj / "broken.jsonl", {user("first"), "\xff\xfe", user("second")});
  const auto out = read_all();
  ASSERT_EQ(out.size(), 2u);
  for (const auto& s : out) {
    // These files get no set time, so their order is not fixed and the records are told apart by
    // id. Of the 500 messages 400 are counted; in the broken file only the message before the
    // invalid bytes is.
    if (s.id == "long") {
      EXPECT_EQ(s.message_count, 400u);
    } else {
      EXPECT_EQ(s.message_count, 1u);
    }
  }
}

TEST(ClaudeSessions, TokenTotalsFollowAppendsAndMatchAFullRead) {
  TempHome home;
  const fs::path proj = home.path() / ".claude" / "projects" / "p";
  const fs::path f = proj / "t.jsonl";
  write_lines(
      f, {user("go"), R"({"type":"assistant","message":{"id":"a","usage":{"input_tokens":5}}})",
          R"({"usage":{"output_tokens":2}})"});
  set_mtime(f, 1700000000);
  // Message a gives 5 and the line without an id gives 2.
  EXPECT_EQ(read_all().at(0).tokens, 7);

  // Appending a line that replaces message a's count and one without id.
  {
    std::ofstream app(f, std::ios::app | std::ios::binary);
    app << R"({"type":"assistant","message":{"id":"a","usage":{"input_tokens":50}}})"
        << "\n"
        << R"({"usage":{"output_tokens":2}})";  // no line feed yet
  }
  set_mtime(f, 1700000100);
  // The new report of a replaces 5 with 50, and the unfinished last line already counts: 50 + 2 +
  // 2 = 54.
  EXPECT_EQ(read_all().at(0).tokens, 54);
  {
    std::ofstream app(f, std::ios::app | std::ios::binary);
    app << "\n"
        << R"({"type":"assistant","message":{"id":"b","usage":{"input_tokens":1}}})"
        << "\n";
  }
  set_mtime(f, 1700000200);
  // The line counted before its line feed arrived must not be counted again now that it is
  // complete, so only message b adds to the total: 54 + 1.
  const int64_t incremental = read_all().at(0).tokens;
  EXPECT_EQ(incremental, 55);

  // A copy read for the first time gives the same total.
  const fs::path copy = proj / "u.jsonl";
  fs::copy_file(f, copy);
  // The old time sorts the copy behind the first log, which is why it is looked up at index 1.
  set_mtime(copy, 1600000000);
  const auto out = read_all();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].id, "u");
  EXPECT_EQ(out[1].tokens, incremental);

  // A rewrite that keeps a line feed at the old resume point is still read afresh.
  {
    std::string text = testing::read_text(f);
    const size_t cut = text.size();
    std::string changed = text;
    // The text ends with the digit, three closing braces and a line feed, so the digit sits five
    // bytes from the end. Changing it in place keeps the old length and the line feed at that
    // point.
    changed[cut - 5] = '2';  // the last line's count, same length
    std::ofstream(f, std::ios::binary | std::ios::trunc)
        << changed << R"({"usage":{"output_tokens":0}})"
        << "\n";
  }
  set_mtime(f, 1700000250);
  // The changed digit lies before the old end, so only a full read sees it: 50 + 2 + 2 + 2 + 0 =
  // 56. Reading on from the old end would leave 55.
  EXPECT_EQ(read_all().at(0).tokens, 56);

  // A rewrite to a longer file with other content is read afresh.
  write_lines(
      f, {user("go"), R"({"usage":{"output_tokens":1000}})", R"({"usage":{"output_tokens":1000}})",
          R"({"usage":{"output_tokens":1000}})", R"({"usage":{"output_tokens":1000}})"});
  set_mtime(f, 1700000300);
  // Lines without an id are not merged even when they are identical, so the four add up to 4000
  // and nothing of the earlier content remains.
  EXPECT_EQ(read_all().at(0).tokens, 4000);
}

}  // namespace
}  // namespace palimar::agents

namespace palimar::agents {
namespace {

// All 40 logs use the same message id, so replacing by id has to stay within one log; otherwise
// the totals would shrink.
TEST(ClaudeSessions, ManyLogsReadTogetherKeepTheirOrderAndTotals) {
  testing::TempHome home;
  const fs::path proj = home.path() / ".claude" / "projects" / "-many";
  for (int i = 0; i < 40; ++i) {
    const fs::path log = proj / ("s" + std::to_string(100 + i) + ".jsonl");
    testing::write_lines(log,
                         {user("task " + std::to_string(i)),
                          R"({"type":"assistant","message":{"id":"m","usage":{"input_tokens":)" +
                              std::to_string(i + 1) + R"(,"output_tokens":1}}})"});
    testing::set_mtime(log, 1746063000 + i);
  }
  const std::vector<AgentSession> all = read_all();
  ASSERT_EQ(all.size(), 40u);
  int64_t total = 0;
  for (const AgentSession& s : all) {
    total += s.tokens;
    // The title ends in the log's index i, and the log holds i + 1 input and 1 output tokens. For
    // "task 7" that is 8 + 1 = 9, the same as 7 + 2, which ties each total to its own title.
    EXPECT_EQ(s.tokens, std::stoll(s.title.substr(5)) + 2) << describe(s);
  }
  // The inputs 1 to 40 sum to 820 and the outputs to 40, so 860 in all.
  EXPECT_EQ(total, 40 * 41 / 2 + 40);
  EXPECT_EQ(read_all(), all) << "the same order on every read";
}

}  // namespace
}  // namespace palimar::agents
