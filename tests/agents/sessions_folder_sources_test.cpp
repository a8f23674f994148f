// Sources described by folders and documents: DeepSeek Harness, Antigravity, MiniMax Code
// and Doubao.

#include <gtest/gtest.h>

#include <algorithm>

#include "agents/sessions_sources.h"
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
using testing::write_text;

// Turns a reader that fills a caller's vector into one that returns its records, starting from an
// empty list on each call.
template <class F>
std::vector<AgentSession> run(F reader) {
  std::vector<AgentSession> out;
  reader(out);
  return out;
}

TEST(DeepSeekSessions, DocumentsTitlesAndFallbacks) {
  // The expected local times are Beijing's.
  const palimar::testing::ScopedTimeZone zone("Asia/Shanghai");
  TempHome home;
  const fs::path dir = home.path() / ".dsh" / "storages" / "session_projcache" / "sessions";
  // The cases follow the title's fallback chain: title.val if it is text and not blank, then
  // titleInput.val.first as text, then the text inside first, and last the fixed title. A title
  // that is used keeps its outer spaces, as case a shows. A document that parses but is not an
  // object, case e, is still listed.
  struct Case {
    std::string name, doc, title, cwd;
  } cases[] = {
      {"a",
       R"({"record":{"identity":{"cwd":"/home/ann/parser"},"rows":{"title":{"val":"  Refactor parser "}}}})",
       "  Refactor parser ", "/home/ann/parser"},
      {"b", R"({"record":{"rows":{"title":{"val":"   "}}}})", "DeepSeek Harness 会话", ""},
      {"c",
       R"({"record":{"rows":{"title":{"val":{"x":1}},"titleInput":{"val":{"first":"From input"}}}}})",
       "From input", ""},
      {"d", R"({"record":{"rows":{"titleInput":{"val":{"first":{"text":"Nested"}}}}}})", "Nested",
       ""},
      {"e", "[]", "DeepSeek Harness 会话", ""},
  };
  int64_t t = 1700000000;
  for (const auto& c : cases) {
    write_text(dir / (c.name + ".json"), c.doc);
    // Each file is one second older than the one before, so newest-first output matches the order
    // of the table and the loop below can compare by index.
    set_mtime(dir / (c.name + ".json"), t--);
  }
  // Its modification time is left at the present, so this file would head the list if unparseable
  // documents were kept.
  write_text(dir / "bad.json", "{not json");
  const auto out = run(read_deepseek_sessions);
  ASSERT_EQ(out.size(), std::size(cases));
  for (size_t k = 0; k < out.size(); ++k) {
    EXPECT_EQ(out[k].id, cases[k].name);
    EXPECT_EQ(out[k].agent_id, "deepseek-cli");
    EXPECT_EQ(out[k].agent, "DeepSeek Harness");
    EXPECT_EQ(out[k].title, cases[k].title) << cases[k].name;
    EXPECT_EQ(out[k].cwd, cases[k].cwd);
  }
  // The project is the last part of the cwd.
  EXPECT_EQ(out[0].project, "parser");
  EXPECT_EQ(out[0].updated_at, "2023-11-15T06:13:20+08:00");
}

TEST(AntigravitySessions, TranscriptsTitlesAndLimits) {
  // The expected local times are Beijing's.
  const palimar::testing::ScopedTimeZone zone("Asia/Shanghai");
  TempHome home;
  const fs::path brain = home.path() / ".gemini" / "antigravity" / "brain";
  auto transcript = [&](const std::string& id) {
    return brain / id / ".system_generated" / "logs" / "transcript.jsonl";
  };
  // The count is 3: both USER_INPUT lines, the blank one included, and the PLANNER_RESPONSE. The
  // invalid bytes and the OTHER line do not count. The title skips the blank input and takes only
  // the text between the request tags.
  write_lines(
      transcript("a1b2c3d4-0000-4000-8000-000000000000"),
      {R"({"type":"USER_INPUT","content":"   "})", "\xff\xfe",
       R"({"type":"USER_INPUT","content":"Context <USER_REQUEST>Fix the build</USER_REQUEST> trailer"})",
       R"({"type":"PLANNER_RESPONSE"})", R"({"type":"OTHER"})"});
  set_mtime(transcript("a1b2c3d4-0000-4000-8000-000000000000"), 1700000000);
  // Without user input there is no text for a title, yet the two responses are enough to list the
  // session.
  write_lines(transcript("abc"),
              {R"({"type":"PLANNER_RESPONSE"})", R"({"type":"PLANNER_RESPONSE"})"});
  // A closing tag without an opening one is not treated as markup, so the whole text becomes the
  // title.
  write_lines(transcript("close"),
              {R"({"type":"USER_INPUT","content":"stray </USER_REQUEST> whole"})"});
  // With no line that counts, this transcript gives no record, and neither does the folder below
  // that has no transcript.
  write_lines(transcript("none"), {R"({"type":"OTHER"})"});
  fs::create_directories(brain / "no-transcript");
  auto out = run(read_antigravity_sessions);
  ASSERT_EQ(out.size(), 3u);
  // Two of the transcripts keep the time at which they were written, so the reader's order is not
  // fixed; sorting by id makes the indexes below stable.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  EXPECT_EQ(describe(out[0]),
            "{a1b2c3d4-0000-4000-8000-000000000000 | antigravity | Antigravity | Fix the build | "
            "a1b2c3d4 |  | 2023-11-15T06:13:20+08:00 | 3 | " +
                transcript("a1b2c3d4-0000-4000-8000-000000000000").string() + " | 0}");
  EXPECT_EQ(out[1].id, "abc");
  // The project is the first eight characters of the id, a1b2c3d4 in the record above, or the
  // whole id when it is shorter.
  EXPECT_EQ(out[1].project, "abc");
  EXPECT_EQ(out[1].title, "（无标题会话）");
  EXPECT_EQ(out[1].message_count, 2u);
  EXPECT_EQ(out[2].title, "stray </USER_REQUEST> whole");

  // Only the first 80 readable entries of the root are examined, plain files included.
  for (int i = 0; i < 100; ++i) write_text(brain / ("file" + std::to_string(i)), "");
  // The file system decides the order of entries, so the session folders may fall outside the
  // first 80. Only an upper bound can be tested.
  EXPECT_LE(run(read_antigravity_sessions).size(), 3u);
}

TEST(MiniMaxSessions, FoldersHeadingsAndProjects) {
  TempHome home;
  const fs::path root = home.path() / ".minimax" / "sessions";
  struct Case {
    std::string id;
    std::vector<std::string> dirs;
    std::vector<std::pair<std::string, std::string>> md;  // name, content (newest last)
    std::string project, title;
  } cases[] = {
      {"one", {"app", ".git", "node_modules"}, {}, "app", "MiniMax 会话 · app"},
      {"heading",
       {"app"},
       {{"old.md", "# Old"}, {"PLAN.md", "intro\n  #  Build a chat app  \n"}},
       "app",
       "Build a chat app"},
      {"two", {"a", "b"}, {}, "MiniMax", "MiniMax 会话 · MiniMax"},
      {"notes",
       {"a", "b"},
       {{"README.MD", "## no\n#no\n# Release notes"}},
       "Release notes",
       "Release notes"},
      {"long",
       {},
       {{"x.md", "# " + std::string(100, 'h')}},
       std::string(70, 'h'),
       std::string(70, 'h')},
      {"deep",
       {},
       {{"x.md", std::string(40, '\n') + "# Too late"}},
       "MiniMax",
       "MiniMax 会话 · MiniMax"},
  };
  for (const auto& c : cases) {
    const fs::path ws = root / c.id / "workspace";
    fs::create_directories(ws);
    for (const auto& d : c.dirs) fs::create_directories(ws / d);
    int64_t t = 1600000000;
    for (const auto& [name, text] : c.md) {
      write_text(ws / name, text);
      // Each document is 10 seconds newer than the last, so in the heading case PLAN.md wins over
      // old.md.
      set_mtime(ws / name, t += 10);
    }
  }
  // Neither a folder without a workspace nor a plain file may add a record, which the exact size
  // check below confirms.
  fs::create_directories(root / "noworkspace");
  write_text(root / "plain-file", "");
  auto out = run(read_minimax_sessions);
  ASSERT_EQ(out.size(), std::size(cases));
  for (const auto& c : cases) {
    auto it =
        std::find_if(out.begin(), out.end(), [&](const AgentSession& s) { return s.id == c.id; });
    ASSERT_NE(it, out.end()) << c.id;
    EXPECT_EQ(it->agent_id, "minimax-code");
    EXPECT_EQ(it->project, c.project) << c.id;
    EXPECT_EQ(it->title, c.title) << c.id;
    // The cwd points at the workspace, while the source is the session folder above it.
    EXPECT_EQ(it->cwd, (root / c.id / "workspace").string());
    EXPECT_EQ(it->source, (root / c.id).string());
    EXPECT_EQ(it->message_count, 0u);
  }
}

TEST(DoubaoSessions, ProjectFoldersFilesAndTimes) {
  // The expected local times are Beijing's.
  const palimar::testing::ScopedTimeZone zone("Asia/Shanghai");
  TempHome home;
  const fs::path root = home.path() / "Doubao" / "chats";
  const fs::path site = root / "Work" / "Site";
  write_text(site / "a.txt", "a");
  set_mtime(site / "a.txt", 1600000000);
  write_text(site / "img" / "b.png", "b");
  set_mtime(site / "img" / "b.png", 1700000000);
  write_text(site / "1/2/3/c.txt", "c");  // three folders below: counted
  set_mtime(site / "1/2/3/c.txt", 1500000000);
  write_text(site / "1/2/3/4/d.txt", "d");  // four below: not counted
  // This file has the latest time of all, so counting it by mistake would show in both the time
  // and the count.
  set_mtime(site / "1/2/3/4/d.txt", 1800000000);
  // A hidden folder at project level is skipped, though one at the level above, .cache / Old
  // below, is accepted. A loose file beside the projects is no project, and Empty is left out
  // because it holds no files.
  write_text(root / "Work" / ".cache" / "x.txt", "x");
  write_text(root / "Work" / "loose.txt", "x");
  fs::create_directories(root / "Work" / "Empty" / "sub");
  // Set after the files are in place, since creating entries changes a folder's own time. With the
  // folder this old, the expected time has to come from img/b.png, 1700000000.
  set_mtime(site, 1000);
  const fs::path old = root / ".cache" / "Old";
  write_text(old / "f.txt", "f");
  set_mtime(old / "f.txt", 1000);
  // The reverse case: the folder is newer than its file, so its own time, 1600000000, is the one
  // shown.
  set_mtime(old, 1600000000);
  auto out = run(read_doubao_sessions);
  ASSERT_EQ(out.size(), 2u);
  // A dot sorts before the letter W, so the .cache record comes first.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  EXPECT_EQ(describe(out[0]),
            "{doubao-.cache-Old | doubao | 豆包 | 豆包工作区 · .cache / Old | Old | " +
                old.string() + " | 2020-09-13T20:26:40+08:00 | 1 | " + old.string() + " | 0}");
  EXPECT_EQ(describe(out[1]),
            "{doubao-Work-Site | doubao | 豆包 | 豆包工作区 · Work / Site | Site | " +
                site.string() + " | 2023-11-15T06:13:20+08:00 | 3 | " + site.string() + " | 0}");
}

}  // namespace
}  // namespace palimar::agents
