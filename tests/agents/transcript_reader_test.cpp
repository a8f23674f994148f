/*
 * Checks how stored agent conversations become lists of role and text, from the cleaning of one
 * message up to the command that serves a whole transcript. Tests that touch storage make a
 * temporary home, write small logs or databases into it and read them back, mostly through a
 * session that names agent, id and source. The agent id takes part in choosing the reader, so the
 * same file gives messages for one agent and none for another. The last test covers the path check
 * that stands in front of reading.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "agents/sessions_commands.h"
#include "agents/transcript_reader.h"
#include "support/session_fixtures.h"
#include "support/temp_home.h"

namespace palimar::agents {
namespace {

namespace fs = std::filesystem;
using testing::make_sqlite;
using testing::set_mtime;
using testing::TempHome;
using testing::write_lines;

// The Codex cases pass an empty source, so their rollout has to be found by id alone.
AgentSession target(const std::string& agent, const std::string& id, const fs::path& source) {
  AgentSession s;
  s.agent_id = agent;
  s.id = id;
  s.source = source.string();
  return s;
}

// Joins role and text with a colon, so that one list comparison checks roles, texts, order and
// count together.
std::vector<std::string> texts(const std::vector<SessionMessage>& v) {
  std::vector<std::string> out;
  for (const auto& m : v) out.push_back(m.role + ":" + m.text);
  return out;
}

// The role matters for a reminder that is never closed: a user message loses everything from the
// tag on, an assistant message keeps it as text. For a user, a user_query block replaces the whole
// message with its inside. An empty result means nothing is left to show. Of 9000 x's, 8000 stay
// and the notice is appended.
TEST(PushCleanedMessage, Cases) {
  struct Case {
    std::string raw, role, out;
  } cases[] = {
      {"<system-reminder>x</system-reminder>  hello", "user", "hello"},
      {"<system-reminder>never closed hello", "user", ""},
      {"<system-reminder>never closed hello", "assistant", "<system-reminder>never closed hello"},
      {"before <user_query>run the tests</user_query> after", "user", "run the tests"},
      {"</system-reminder> a <system-reminder>b", "assistant",
       "</system-reminder> a <system-reminder>b"},
      {"a<system-reminder>1</system-reminder>b<system-reminder>2</system-reminder>c", "user",
       "abc"},
      {"   ", "user", ""},
      {std::string(9000, 'x'), "assistant", std::string(8000, 'x') + "\n…（已截断）"},
  };
  for (const auto& c : cases) EXPECT_EQ(push_cleaned_message(c.raw, c.role), c.out) << c.raw;
}

// The 5 MiB line of x's is longer than the window, so reading starts in its middle. "first" lies
// before the window and is not seen, and what remains of the x's is no whole line.
TEST(ReadTailLines, LargeFilesFromTheirLastFourMiB) {
  TempHome home;
  const fs::path f = home.path() / "big.jsonl";
  {
    std::ofstream out(f, std::ios::binary);
    out << "first\r\n"
        << std::string(5u << 20, 'x') << "\n"
        << "tail1\n"
        << "\xff"
        << "tail2\r\n";
  }
  const auto lines = read_tail_lines(f);
  ASSERT_EQ(lines.size(), 2u);  // the partial line of x's is dropped
  EXPECT_EQ(lines[0], "tail1");
  // The carriage return is gone, and the byte 0xFF, which can never occur in UTF-8, has become
  // U+FFFD, encoded as EF BF BD.
  EXPECT_EQ(lines[1], "\xEF\xBF\xBDtail2");
  EXPECT_TRUE(read_tail_lines(home.path() / "missing").empty());
}

TEST(AgentTranscripts, CommonJsonlLines) {
  TempHome home;
  const fs::path f = home.path() / ".claude" / "projects" / "p" / "s.jsonl";
  // Three of these six lines give a message. The summary has no role, a top-level type of
  // "message" wins over the nested role, and the unclosed reminder is cleaned down to nothing and
  // dropped. In the first user line the image and the blank text part are passed over.
  std::vector<std::string> lines = {
      R"({"type":"summary","content":"skip"})",
      R"({"type":"user","message":{"content":[{"type":"image"},{"type":"text","text":"  "},{"type":"text","text":"first part"}]}})",
      R"({"role":"assistant","content":"answer"})",
      R"({"message":{"role":"user","content":"nested role"}})",
      R"({"type":"message","message":{"role":"user","content":"type decides: skipped"}})",
      R"({"type":"user","message":{"content":"<system-reminder>open"}})",
  };
  for (int i = 0; i < 500; ++i)
    lines.push_back(Json({{"type", "assistant"}, {"content", "m" + std::to_string(i)}}).dump());
  write_lines(f, lines);
  auto all = read_agent_transcript(target("claude-code", "s", f), 2000);
  // 3 messages from the lines above and 500 from the loop.
  ASSERT_EQ(all.size(), 503u);
  EXPECT_EQ(texts({all.begin(), all.begin() + 3}),
            (std::vector<std::string>{"user:first part", "assistant:answer", "user:nested role"}));
  // A limit keeps the newest messages: 503 - 400 = 103 are dropped, which are the first three and
  // m0 to m99, so m100 leads.
  auto last = read_agent_transcript(target("cursor", "s", f), 400);
  ASSERT_EQ(last.size(), 400u);
  EXPECT_EQ(last.front().text, "m100");
  EXPECT_EQ(last.back().text, "m499");
  // The file is the one just read with success, so it is the agent id that leads to an empty
  // answer.
  EXPECT_TRUE(read_agent_transcript(target("trae", "s", f), 10).empty());
  EXPECT_TRUE(read_agent_transcript(target("claude-code", "s", f), 0).empty());
  EXPECT_TRUE(
      read_agent_transcript(target("claude-code", "s", home.path() / "x.json"), 10).empty());
}

TEST(AgentTranscripts, CodexPicksTheNewestMatchingRollout) {
  TempHome home;
  const fs::path dir = home.path() / ".codex" / "sessions" / "2025" / "05";
  // Builds one rollout line; its content part carries no type, and the text still counts.
  auto msg = [](const std::string& role, const std::string& text) {
    return Json({{"type", "response_item"},
                 {"payload",
                  {{"type", "message"},
                   {"role", role},
                   {"content", Json::array({{{"text", text}}})}}}})
        .dump();
  };
  write_lines(dir / "rollout-old-abc123.jsonl", {msg("user", "old")});
  // The modification times are set by hand because both names contain the id and the newer file
  // must win, whatever the speed of the two writes.
  set_mtime(dir / "rollout-old-abc123.jsonl", 1000);
  write_lines(dir / "rollout-new-abc123.jsonl",
              {msg("user", "<user_query>resume</user_query>"), msg("assistant", "done"),
               msg("system", "no"),
               R"({"payload":{"type":"reasoning","role":"assistant","content":"no"}})"});
  set_mtime(dir / "rollout-new-abc123.jsonl", 2000);
  EXPECT_EQ(texts(read_agent_transcript(target("codex", "abc123", ""), 10)),
            (std::vector<std::string>{"user:resume", "assistant:done"}));
  // Every file name contains the empty string, so an empty id has to be turned down and not
  // matched.
  EXPECT_TRUE(read_agent_transcript(target("codex", "", ""), 10).empty());

  // The folders are remembered between lookups; a rollout added, or one removed, since
  // the last lookup changes its folder and is seen.
  EXPECT_TRUE(read_agent_transcript(target("codex", "later9", ""), 10).empty());
  // This folder lies in a new month and one level deeper than the first, so the lookup must notice
  // new folders as well as new files.
  const fs::path day = home.path() / ".codex" / "sessions" / "2025" / "06" / "01";
  write_lines(day / "rollout-later9.jsonl", {msg("user", "added")});
  EXPECT_EQ(texts(read_agent_transcript(target("codex", "later9", ""), 10)),
            (std::vector<std::string>{"user:added"}));
  // With the newest match gone, the older rollout with the same id takes its place.
  fs::remove(dir / "rollout-new-abc123.jsonl");
  EXPECT_EQ(texts(read_agent_transcript(target("codex", "abc123", ""), 10)),
            (std::vector<std::string>{"user:old"}));
}

TEST(AgentTranscripts, OpenCodeStyleAndZCodeDatabases) {
  TempHome home;
  // The parts are inserted out of order and must come back by time_created. A message without a
  // role, as m2, counts as the assistant's. Left out are the tool part, the part whose message is
  // not JSON, the part whose data is a number, and the part of another session.
  std::vector<std::string> sql = {
      "CREATE TABLE message(id, data)",
      "CREATE TABLE part(id, message_id, session_id, time_created, data)",
      R"(INSERT INTO message VALUES ('m1', '{"role":"user"}'), ('m2', '{}'), ('m3', 'not json'))",
      R"(INSERT INTO part VALUES ('p2', 'm2', 's', 2, '{"type":"text","text":"reply"}'))",
      R"(INSERT INTO part VALUES ('p1', 'm1', 's', 1, '{"type":"text","text":"ask"}'))",
      R"(INSERT INTO part VALUES ('p3', 'm2', 's', 3, '{"type":"tool","text":"x"}'))",
      R"(INSERT INTO part VALUES ('p4', 'm3', 's', 4, '{"type":"text","text":"bad message"}'))",
      R"(INSERT INTO part VALUES ('p5', 'm2', 's', 5, 7))",
      R"(INSERT INTO part VALUES ('p6', 'm2', 'other', 6, '{"type":"text","text":"elsewhere"}'))",
  };
  for (int i = 0; i < 500; ++i)
    sql.push_back("INSERT INTO part VALUES ('q" + std::to_string(1000 + i) + "', 'm2', 'big', " +
                  std::to_string(i) + R"(, '{"type":"text","text":"t)" + std::to_string(i) +
                  R"("}'))");
  const fs::path zc = home.path() / ".zcode" / "cli" / "db" / "db.sqlite";
  make_sqlite(zc, sql);
  EXPECT_EQ(texts(read_agent_transcript(target("zcode", "s", zc), 10)),
            (std::vector<std::string>{"user:ask", "assistant:reply"}));
  const auto first = read_agent_transcript(target("zcode", "big", zc), 400);
  // Here the limit keeps the oldest parts, t0 to t399 of 500, whereas the JSON-lines reader keeps
  // the newest.
  ASSERT_EQ(first.size(), 400u);
  EXPECT_EQ(first.back().text, "t399");
  // An OpenCode session named by a JSON-lines source reads that file instead.
  EXPECT_TRUE(
      read_agent_transcript(target("opencode", "s", home.path() / "none.jsonl"), 10).empty());
}

TEST(AgentTranscripts, CopilotTurns) {
  TempHome home;
  const fs::path db = home.path() / ".copilot" / "session-store.db";
  // Turns are stored out of order and sorted by turn_index. A NULL user message drops its whole
  // turn, answer included, while an empty answer drops only itself.
  make_sqlite(db, {"CREATE TABLE turns(session_id, turn_index, user_message, assistant_response)",
                   "INSERT INTO turns VALUES ('s', 1, 'second', 'answer 2')",
                   "INSERT INTO turns VALUES ('s', 0, 'first', 'answer 1')",
                   "INSERT INTO turns VALUES ('s', 2, NULL, 'skipped whole')",
                   "INSERT INTO turns VALUES ('s', 3, 'third', '')"});
  // The limit counts turns, not messages: one turn gives two entries.
  EXPECT_EQ(texts(read_agent_transcript(target("copilot-cli", "s", db), 1)),
            (std::vector<std::string>{"user:first", "assistant:answer 1"}));
  EXPECT_EQ(texts(read_agent_transcript(target("copilot-cli", "s", db), 100)),
            (std::vector<std::string>{"user:first", "assistant:answer 1", "user:second",
                                      "assistant:answer 2", "user:third"}));
}

TEST(SessionMessagesCommand, OpensOnlyFilesOfTheSessionStores) {
  TempHome home;
  const fs::path inside = home.path() / ".claude" / "projects" / "p" / "s.jsonl";
  const fs::path outside = home.path() / "notes" / "s.jsonl";
  write_lines(inside, {R"({"type":"user","content":"hello"})"});
  write_lines(outside, {R"({"type":"user","content":"private"})"});
  auto ok = session_messages("claude-code", "s", inside.string(), 10);
  ASSERT_TRUE(ok);
  EXPECT_EQ(common::dump_json(*ok), R"([{"role":"user","text":"hello"}])");
  // A refusal is a successful result with an empty list, so the caller cannot take it for an
  // error.
  auto refused = session_messages("claude-code", "s", outside.string(), 10);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->size(), 0u);
  // The text of this path begins inside the store, but the two ".." steps lead back to the home
  // folder and on to the notes file, so comparing prefixes of the raw string would let it through.
  const std::string escape =
      (home.path() / ".claude" / "projects" / ".." / ".." / "notes" / "s.jsonl").string();
  EXPECT_EQ(session_messages("claude-code", "s", escape, 10)->size(), 0u);
}

}  // namespace
}  // namespace palimar::agents
