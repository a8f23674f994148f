// JSON-lines sources in per-project folders: WorkBuddy and CodeBuddy logs, Cindy, Cursor
// and Qoder.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "agents/sessions_sources.h"
#include "support/scoped_env.h"
#include "support/session_fixtures.h"
#include "support/temp_home.h"

namespace palimar::agents {
namespace {

namespace fs = std::filesystem;
using testing::describe;
using testing::set_mtime;
using testing::TempDir;
using testing::TempHome;
using testing::write_lines;

Json wb(const std::string& role, const Json& content) {
  return {{"type", "message"}, {"role", role}, {"content", content}};
}

// Readers append to the vector they are given and take no path: they look under the home folder,
// so a TempHome must be in place before the call.
template <class F>
std::vector<AgentSession> run(F reader) {
  std::vector<AgentSession> out;
  reader(out);
  return out;
}

TEST(WorkBuddySessions, TitlesWorkspaceFoldersAndCounts) {
  TempHome home;
  const fs::path root = home.path() / ".workbuddy" / "projects" / "proj1";
  // The expected values show how each field is found. The title is the text inside user_query, or
  // what follows the last reminder block, so the b between two blocks is lost too. A Workspace
  // Folder line sets cwd, trimmed, and its last component is the project; without one, the log's
  // own folder proj1 names the project. A blank user message is passed over for the title but
  // still counted, and in the last row the Workspace Folder line comes after the title was found
  // and is ignored.
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::string title, project, cwd;
    // Zero marks a log without messages, which must give no session at all.
    uint64_t count;
  } cases[] = {
      {"query",
       {wb("user",
           "Workspace Folder: /home/ann/shop  \r\nstuff\n<user_query>fix the build</user_query>")
            .dump(),
        wb("assistant", "ok").dump()},
       "fix the build",
       "shop",
       "/home/ann/shop",
       2},
      {"reminders",
       {wb("user", "<system-reminder>a</system-reminder>b<system-reminder>c</system-reminder>do it")
            .dump()},
       "do it",
       "proj1",
       "",
       1},
      {"only-reminder",
       {wb("user", "<system-reminder>only this\nmore</system-reminder>").dump(),
        wb("assistant", "x").dump()},
       "（无标题会话）",
       "proj1",
       "",
       2},
      {"tools", {Json({{"type", "tool_call"}, {"role", "assistant"}}).dump()}, "", "", "", 0},
      {"second",
       {wb("user", "   ").dump(), wb("user", Json::array({{{"text", "from parts"}}})).dump(),
        wb("user", "Workspace Folder: /after/title").dump()},
       "from parts",
       "proj1",
       "",
       3},
  };
  // Times fall with each row, so the newest-first result has the order of the table and k can
  // follow it.
  int64_t t = 1700000000;
  for (const auto& c : cases) {
    write_lines(root / (c.name + ".jsonl"), c.lines);
    set_mtime(root / (c.name + ".jsonl"), t--);
  }
  const auto out = run(read_workbuddy_sessions);
  ASSERT_EQ(out.size(), 4u);
  size_t k = 0;
  for (const auto& c : cases) {
    if (c.count == 0) continue;
    const auto& s = out[k++];
    EXPECT_EQ(s.id, c.name);
    EXPECT_EQ(s.agent_id, "workbuddy");
    EXPECT_EQ(s.title, c.title) << c.name;
    EXPECT_EQ(s.project, c.project) << c.name;
    EXPECT_EQ(s.cwd, c.cwd) << c.name;
    EXPECT_EQ(s.message_count, c.count) << c.name;
  }
}

TEST(WorkBuddySessions, RootsLimitsAndTokens) {
  TempHome home;
  // Rows 4 and 5 with their agents; the roaming WorkBuddy row reached through ~/.config.
  write_lines(home.path() / ".workbuddy-ai" / "projects" / "p" / "ai.jsonl",
              {wb("user", "hello").dump()});
  write_lines(home.path() / ".config" / "WorkBuddy" / "projects" / "p" / "roam.jsonl",
              {wb("user", "hi").dump()});
  const fs::path cb = home.path() / ".codebuddy" / "projects" / "p";
  std::vector<std::string> long_log;
  // 450 messages are written but 400 expected: counting stops at a cap.
  for (int i = 0; i < 450; ++i) long_log.push_back(wb("assistant", "x").dump());
  write_lines(cb / "long.jsonl", long_log);
  set_mtime(cb / "long.jsonl", 1700000000);
  for (int i = 0; i < 25; ++i) {
    const fs::path f = cb / ("t" + std::to_string(i) + ".jsonl");
    write_lines(f, {wb("user", "q").dump(), R"({"providerData":{"usage":{"totalTokens":100}}})",
                    R"({"providerData":{"rawUsage":{"total_tokens":250}}})"});
    // All are older than long.jsonl and one second apart, so t0 to t24 take positions 1 to 25 in
    // this folder.
    set_mtime(f, 1600000000 - i);
  }
  const auto out = run(read_workbuddy_sessions);
  // 2 + 1 + 25: a session past the token limit is still listed, only without its tokens.
  ASSERT_EQ(out.size(), 28u);
  EXPECT_EQ(out[0].agent_id, "workbuddy");
  EXPECT_EQ(out[0].id, "roam");
  EXPECT_EQ(out[1].agent_id, "workbuddy-ai");
  EXPECT_EQ(out[1].agent, "WorkBuddy AI");
  EXPECT_EQ(out[2].id, "long");
  EXPECT_EQ(out[2].message_count, 400u);
  EXPECT_EQ(out[2].agent, "CodeBuddy");
  EXPECT_EQ(out[3].tokens, 250);   // position 1
  EXPECT_EQ(out[25].tokens, 250);  // position 23
  // The file does hold 250. long.jsonl has no usage but takes one of the 24 places, so the last
  // file read for tokens is t22.
  EXPECT_EQ(out[26].tokens, 0);    // position 24: beyond the 24 newest
  EXPECT_EQ(out[26].id, "t23");
}

TEST(CindySessions, SessionLinesMessagesAndRoots) {
  // The expected local times are Beijing's.
  const palimar::testing::ScopedTimeZone zone("Asia/Shanghai");
  TempHome home;
  const fs::path a = home.path() / ".config" / "Cindy" / "pi-agent-home" / "sessions" / "a.jsonl";
  const fs::path g =
      home.path() / ".config" / "CindyGlobal" / "pi-agent-home" / "sessions" / "g.jsonl";
  auto msg = [](const std::string& role, const Json& content, const Json& usage = nullptr) {
    Json m = {{"role", role}, {"content", content}};
    if (!usage.is_null()) m["usage"] = usage;
    return Json({{"type", "message"}, {"message", m}}).dump();
  };
  // Five messages count: the blank one is included, the session line and the invalid line are not.
  // The title comes from the second user message, without the x in front of the tag, and tokens
  // are 10 + 5 + 40 = 55.
  write_lines(a, {R"({"type":"session","cwd":"/home/ann/api"})", msg("user", "   "),
                  msg("user", "x <user_query>hello</user_query>"), "\xff",
                  msg("assistant", "hi", {{"input", 10}, {"output", 5}}), msg("user", "later"),
                  msg("assistant", "ok", {{"totalTokens", 40}})});
  set_mtime(a, 1700000000);
  std::vector<std::string> many{msg("user", "go")};
  for (int i = 0; i < 600; ++i) many.push_back(msg("assistant", "x"));
  write_lines(g, many);
  // A session line alone is no conversation, so this file must not appear.
  write_lines(g.parent_path() / "none.jsonl", {R"({"type":"session","cwd":"/x"})"});
  const auto out = run(read_cindy_sessions);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(describe(out[0]),
            "{a | cindy | Cindy | hello | api | /home/ann/api | 2023-11-15T06:13:20+08:00 | 5 | " +
                a.string() + " | 55}");
  EXPECT_EQ(out[1].id, "g");
  // 601 messages were written; the count stops at 500.
  EXPECT_EQ(out[1].message_count, 500u);
  EXPECT_EQ(out[1].cwd, "");
  EXPECT_EQ(out[1].project, "");
}

// A folder whose path holds no "-", as a slug cannot tell "-" from "/".
class DashFreeDir {
 public:
  DashFreeDir() {
    std::string templ = "/tmp/palimarslugXXXXXX";
    // mkdtemp replaces the X's in this buffer, so templ holds the real name afterwards. On failure
    // the throw leaves the constructor and the destructor does not run.
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = templ;
  }
  ~DashFreeDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(CursorSessions, SlugsDecodeToLocalPaths) {
  TempHome home;
  DashFreeDir base;
  const fs::path shop = base.path() / "ann" / "shop";
  // The folder must exist before the read: a slug is resolved against the disk.
  fs::create_directories(shop);
  // The slug of the real folder: its path without the leading "/" and "-" for "/".
  std::string slug = shop.string().substr(1);
  std::replace(slug.begin(), slug.end(), '/', '-');
  const fs::path root = home.path() / ".cursor" / "projects";
  auto transcript = [&](const std::string& s, const std::string& id) {
    return root / s / "agent-transcripts" / id / (id + ".jsonl");
  };
  auto line = [](const std::string& role, const std::string& text) {
    return Json({{"role", role},
                 {"message", {{"content", Json::array({{{"type", "text"}, {"text", text}}})}}}})
        .dump();
  };
  write_lines(transcript(slug, "t1"),
              {line("user", "<user_query>add login</user_query>"), line("assistant", "ok")});
  set_mtime(transcript(slug, "t1"), 1700000003);
  write_lines(transcript(slug + "-my-app", "t2"), {line("assistant", "only")});
  set_mtime(transcript(slug + "-my-app", "t2"), 1700000002);
  write_lines(transcript("1234", "t3"), {line("user", "numbers")});
  set_mtime(transcript("1234", "t3"), 1700000001);
  // No line here has a role, so there is no session; being the newest file, it would otherwise
  // come first.
  write_lines(transcript(slug, "t4"), {R"({"type":"other"})"});
  const auto out = run(read_cursor_sessions);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].title, "add login");
  EXPECT_EQ(out[0].cwd, shop.string());
  EXPECT_EQ(out[0].project, "shop");
  EXPECT_EQ(out[0].message_count, 2u);
  EXPECT_EQ(out[1].title, "（无标题会话）");
  EXPECT_EQ(out[1].cwd, "");
  // With no folder found, the slug itself serves as the project name and cwd stays empty.
  EXPECT_EQ(out[1].project, slug + "-my-app");
  EXPECT_EQ(out[2].project, "1234");
  EXPECT_EQ(out[2].cwd, "");
  EXPECT_EQ(out[2].tokens, 0);

  // Once the folder exists the same slug is found, whatever "-" stood for in its name.
  fs::create_directories(shop / "my-app");
  // Creating the folder leaves the transcripts' times alone, so t2 is still at index 1.
  EXPECT_EQ(run(read_cursor_sessions)[1].cwd, (shop / "my-app").string());
}

// A slug writes "/" and every other character that is not a letter or digit as "-"; the
// folder it stands for is the one that exists, the longest names tried first.
TEST(CursorSessions, SlugsOfHyphenatedAndDottedNamesResolveToTheFolderThatExists) {
  TempDir base;
  const fs::path b = base.path();
  // The pair a-b/c and a/b-d begins alike in slug form, so the resolver has to go back when the
  // longer name leads nowhere.
  for (const char* d : {"ann/my-app", "ann/my/ap", "ann/shop.io/web", "ann/.config/x", "ann/a-b/c",
                        "ann/a/b-d", "ann/two words"})
    fs::create_directories(b / d);
  // The temp folder's own name may hold "-" or "." too: the slug is made of its path.
  auto slug_of = [](const fs::path& p) {
    std::string out;
    // Skips the leading slash. The cast matters because isalnum is undefined for negative char
    // values, which bytes outside ASCII can be.
    for (char c : p.string().substr(1))
      out.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '-');
    return out;
  };
  struct Case {
    std::string tail;
    std::optional<fs::path> want;
  };
  // The double dash in the fourth row is a slash followed by a dot. The last two rows have no
  // match: my-app exists but has nothing named gone, and shop.io does not answer to shop alone.
  const Case cases[] = {
      {"ann-my-app", b / "ann/my-app"},  // not ann/my/app, which does not exist
      {"ann-my-ap", b / "ann/my/ap"},    // the split that exists
      {"ann-shop-io-web", b / "ann/shop.io/web"},
      {"ann--config-x", b / "ann/.config/x"},
      {"ann-a-b-c", b / "ann/a-b/c"},  // a-b is tried first, and leads on
      {"ann-a-b-d", b / "ann/a/b-d"},  // a-b leads nowhere: back to a
      {"ann-two-words", b / "ann/two words"},
      {"ann-my-app-gone", std::nullopt},
      {"ann-shop", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string slug = slug_of(b) + "-" + c.tail;
    const auto got = resolve_cursor_slug(slug);
    if (c.want)
      EXPECT_EQ(got, std::optional<std::string>(c.want->string())) << c.tail;
    else
      EXPECT_EQ(got, std::nullopt) << c.tail;
  }
  EXPECT_EQ(resolve_cursor_slug("1234"), std::nullopt);
  EXPECT_EQ(resolve_cursor_slug(""), std::nullopt);
}

TEST(QoderSessions, TokensFoldersTitlesAndRows) {
  // The expected local times are Beijing's.
  const palimar::testing::ScopedTimeZone zone("Asia/Shanghai");
  TempHome home;
  const fs::path cn = home.path() / ".qoder-cn" / "projects" / "p" / "a.jsonl";
  const fs::path intl = home.path() / ".qoder" / "projects" / "p" / "b.jsonl";
  // The directories line decides cwd before the /other of a later line. Tokens are 10 + 5 + 100 =
  // 115, with the 1000 read from cache left out, and the two progress lines with 7 add 7 between
  // them, not 14; 12.5 adds nothing. That gives 122. Messages are the two user lines and the
  // assistant line.
  write_lines(
      cn,
      {
          R"({"type":"workspace-directories","directories":["/home/ann/app"]})",
          R"({"type":"user","cwd":"/other","message":{"content":"<system-reminder>x"}})",
          R"({"type":"user","message":{"content":[{"type":"image"},{"text":" "},{"text":"Add login"}]}})",
          R"({"type":"assistant","timestamp":"2020-09-01T08:20:00Z","message":{"usage":{"input_tokens":10,"output_tokens":5,"cache_creation_input_tokens":100,"cache_read_input_tokens":1000}}})",
          R"({"type":"progress","usage":{"input_tokens":7}})",
          R"({"type":"progress","message":{"usage":null},"usage":{"input_tokens":7}})",
          R"({"type":"progress","usage":{"input_tokens":12.5}})",
      });
  set_mtime(cn, 1600000000);
  std::vector<std::string> many;
  // More than the 200 messages that are counted. There is no directories line here, so cwd comes
  // from the lines themselves.
  for (int i = 0; i < 250; ++i) many.push_back(R"({"type":"assistant","cwd":"/home/ann/b"})");
  write_lines(intl, many);
  set_mtime(intl, 1700000000);
  const auto out = run(read_qoder_sessions);
  ASSERT_EQ(out.size(), 2u);
  // The older file comes first, so results are grouped by root folder and not sorted by time
  // across them. The quarter hour for 08:20 starts at 08:15, which is 1598948100.
  EXPECT_EQ(describe(out[0]),
            "{a | qoder-cn | Qoder CN | Add login | app | /home/ann/app | "
            "2020-09-13T20:26:40+08:00 | 3 | " +
                cn.string() + " | 122}");
  // The dated line's usage counts in its own quarter hour; the rest goes by the file.
  EXPECT_EQ(out[0].timed_tokens, (std::vector<TimedTokens>{{1598948100, 115}}));
  EXPECT_EQ(out[1].agent_id, "qoder");
  EXPECT_EQ(out[1].message_count, 200u);
  EXPECT_EQ(out[1].title, "（无标题会话）");
  EXPECT_EQ(out[1].cwd, "/home/ann/b");
}

}  // namespace
}  // namespace palimar::agents
