// The agent commands end to end: palimar-uihost started under a temp HOME (with the tables
// it installs at start-up), driven over its loopback bridge with real HTTP.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/json.h"
#include "support/scoped_env.h"
#include "support/session_fixtures.h"
#include "support/temp_home.h"
#include "support/uihost_process.h"

namespace {

namespace fs = std::filesystem;
using palimar::Json;
using palimar::testing::set_mtime;
using palimar::testing::write_lines;

using palimar::testing::uihost_binary;
using palimar::testing::UiHostProcess;

// Seeds one Claude Code and one Codex session, then follows them through the scan, the message
// command and a second scan. All files are written before the host starts, and the host is
// declared after the home, so it is destroyed first, while the home is still there.
TEST(UiHostAgents, SessionsOfASeededHomeAndTheirMessages) {
  // The expected local times are Beijing's.
  const palimar::testing::ScopedTimeZone zone("Asia/Shanghai");
  if (!fs::exists(uihost_binary())) GTEST_SKIP() << "palimar-uihost not built";
  palimar::testing::TempHome home;
  const fs::path h = home.path();
  const fs::path shop = h / "work" / "shop";
  const fs::path api = h / "work" / "api";
  fs::create_directories(shop);
  fs::create_directories(api);
  // A Claude Code log, last written 2023-11-15T06:13:20+08:00.
  const fs::path claude = h / ".claude" / "projects" / "-work-shop" / "c1.jsonl";
  // The two lines supply what the scan must report: the first user text becomes the title, the
  // last folder of cwd the project, and 10 + 5 the tokens. One content is a plain string and the
  // other an array of parts, and both must come out as text.
  write_lines(claude, {Json({{"type", "user"},
                             {"cwd", shop.string()},
                             {"message", {{"role", "user"}, {"content", "Fix checkout"}}}})
                           .dump(),
                       Json({{"type", "assistant"},
                             {"message",
                              {{"role", "assistant"},
                               {"content", Json::array({{{"type", "text"}, {"text", "Done."}}})},
                               {"usage", {{"input_tokens", 10}, {"output_tokens", 5}}}}}})
                           .dump()});
  // 1700000000 is 22:13:20 UTC on 14 November 2023, which at +08:00 is already 06:13:20 on the
  // 15th. The log lines carry no timestamp, so the file time decides updatedAt.
  set_mtime(claude, 1700000000);
  // A Codex rollout and its index entry, newer.
  write_lines(h / ".codex" / "sessions" / "2025" / "05" / "rollout-x1.jsonl",
              {Json({{"type", "session_meta"}, {"payload", {{"id", "x1"}, {"cwd", api.string()}}}})
                   .dump()});
  const fs::path index = h / ".codex" / "session_index.jsonl";
  // The index gives title and time but no folder; cwd has to come from the rollout whose
  // session_meta has the same id, x1.
  write_lines(
      index,
      {R"({"id":"x1","thread_name":"Codex work","updated_at":"2025-05-01T10:00:00+08:00"})"});

  UiHostProcess host;
  ASSERT_TRUE(host.ready());
  // The bridge wraps a successful answer in "ok", so the tests look for that key before they read
  // the result.
  Json r = host.invoke("scan_agent_sessions", {{"fresh", true}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  // A copy, not a reference, because r is overwritten by later calls and this list is compared
  // again at the end.
  const Json list = r["ok"];
  ASSERT_EQ(list.size(), 2u) << list.dump(2);
  // The newest session comes first: May 2025 before November 2023. The source is the index file
  // and not the rollout.
  EXPECT_EQ(list[0], Json({{"id", "x1"},
                           {"agentId", "codex"},
                           {"agent", "Codex CLI"},
                           {"title", "Codex work"},
                           {"project", "api"},
                           {"cwd", api.string()},
                           {"updatedAt", "2025-05-01T10:00:00+08:00"},
                           {"messageCount", 0},
                           {"source", index.string()},
                           {"tokens", 0}}));
  EXPECT_EQ(list[1], Json({{"id", "c1"},
                           {"agentId", "claude-code"},
                           {"agent", "Claude Code"},
                           {"title", "Fix checkout"},
                           {"project", "shop"},
                           {"cwd", shop.string()},
                           {"updatedAt", "2023-11-15T06:13:20+08:00"},
                           {"messageCount", 2},
                           {"source", claude.string()},
                           {"tokens", 15}}));

  // The id and source are those the scan has just reported, so this is the round trip a client
  // makes from the list to one transcript.
  r = host.invoke("get_session_messages",
                  {{"agentId", "claude-code"}, {"sessionId", "c1"}, {"source", claude.string()}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  ASSERT_EQ(r["ok"].size(), 2u) << r.dump(2);
  EXPECT_EQ(r["ok"][0]["role"], "user");
  EXPECT_EQ(r["ok"][0]["text"], "Fix checkout");
  EXPECT_EQ(r["ok"][1]["role"], "assistant");
  EXPECT_EQ(r["ok"][1]["text"], "Done.");

  // A file outside the agents' session stores is never read as a transcript.
  const fs::path outside = h / "notes.jsonl";
  // The line is a well-formed user message, so an empty answer can only be due to where the file
  // lies.
  palimar::testing::write_lines(
      outside, {R"({"type":"user","message":{"role":"user","content":"private"}})"});
  r = host.invoke("get_session_messages",
                  {{"agentId", "claude-code"}, {"sessionId", "n"}, {"source", outside.string()}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_EQ(r["ok"], Json::array());

  // Without "fresh" the answer comes from the list just read.
  r = host.invoke("scan_agent_sessions", Json::object());
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_EQ(r["ok"], list);
}

// Without an index the session must be put together from the database row and the rollout it
// points to. The row supplies title, folder and time, the rollout the token count and the
// messages.
TEST(UiHostAgents, CodexSessionsOfTheStateDatabaseWhenThereIsNoIndex) {
  // The expected local times are Beijing's.
  const palimar::testing::ScopedTimeZone zone("Asia/Shanghai");
  if (!fs::exists(uihost_binary())) GTEST_SKIP() << "palimar-uihost not built";
  palimar::testing::TempHome home;
  const fs::path h = home.path();
  const fs::path api = h / "work" / "api";
  fs::create_directories(api);
  // What the current CLI leaves: a rollout under sessions/YYYY/MM/DD and its row in the
  // newest state database, no session_index.jsonl.
  const fs::path rollout =
      h / ".codex" / "sessions" / "2026" / "03" / "01" / "rollout-2026-03-01T16-00-00-t1.jsonl";
  // The part type differs by role, input_text for the user and output_text for the assistant; the
  // reader must take the text of both.
  auto message = [](const char* role, const char* part, const char* text) {
    return Json({{"type", "response_item"},
                 {"payload",
                  {{"type", "message"},
                   {"role", role},
                   {"content", Json::array({{{"type", part}, {"text", text}}})}}}})
        .dump();
  };
  // The usage record holds 1000 input and 234 output tokens next to their total of 1234. The
  // expected count is 1234, so the total must not be added to its own parts.
  write_lines(
      rollout,
      {Json({{"type", "session_meta"},
             {"payload",
              {{"id", "t1"}, {"timestamp", "2026-03-01T08:00:00.000Z"}, {"cwd", api.string()}}}})
           .dump(),
       message("user", "input_text", "Tidy the API"),
       message("assistant", "output_text", "Tidied."),
       Json({{"type", "token_usage_record"},
             {"payload",
              {{"thread_id", "t1"},
               {"thread_token_usage",
                {{"input_tokens", 1000}, {"output_tokens", 234}, {"total_tokens", 1234}}}}}})
           .dump()});
  // updated_at 1772352000 is 08:00 UTC on 1 March 2026, so 16:00 at +08:00. created_at lies ten
  // minutes earlier and would show as 15:50, which tells the two columns apart.
  palimar::testing::make_sqlite(
      h / ".codex" / "state_5.sqlite",
      {"CREATE TABLE threads(id TEXT PRIMARY KEY, rollout_path TEXT, created_at INTEGER, "
       "updated_at INTEGER, source TEXT, model_provider TEXT, cwd TEXT, title TEXT, archived "
       "INTEGER)",
       "INSERT INTO threads VALUES ('t1', '" + rollout.string() +
           "', 1772351400, 1772352000, 'cli', 'openai', '" + api.string() +
           "', 'Tidy the API', 0)"});

  UiHostProcess host;
  ASSERT_TRUE(host.ready());
  Json r = host.invoke("scan_agent_sessions", {{"fresh", true}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  ASSERT_EQ(r["ok"].size(), 1u) << r.dump(2);
  // The scan reports the rollout's canonical path, so the expectation resolves links too;
  // otherwise a temporary folder reached through a symbolic link would not compare equal.
  // messageCount stays 0 although the rollout holds two messages.
  EXPECT_EQ(r["ok"][0], Json({{"id", "t1"},
                              {"agentId", "codex"},
                              {"agent", "Codex CLI"},
                              {"title", "Tidy the API"},
                              {"project", "api"},
                              {"cwd", api.string()},
                              {"updatedAt", "2026-03-01T16:00:00+08:00"},
                              {"messageCount", 0},
                              {"source", fs::canonical(rollout).string()},
                              {"tokens", 1234}}));

  // The path is passed as it was built, not in the canonical form the scan gave, and must be
  // accepted as well.
  r = host.invoke("get_session_messages",
                  {{"agentId", "codex"}, {"sessionId", "t1"}, {"source", rollout.string()}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_EQ(r["ok"], Json::array({{{"role", "user"}, {"text", "Tidy the API"}},
                                  {{"role", "assistant"}, {"text", "Tidied."}}}));
}

TEST(UiHostAgents, RescanListsTheWholeCatalogueAndAProgramOnPath) {
  if (!fs::exists(uihost_binary())) GTEST_SKIP() << "palimar-uihost not built";
  palimar::testing::TempHome home;
  const fs::path bin = home.path() / "bin";
  fs::create_directories(bin);
  {
    // A script that exits at once is enough, and it does no harm if the scan should run it.
    std::FILE* f = std::fopen((bin / "claude").c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs("#!/bin/sh\nexit 0\n", f);
    std::fclose(f);
  }
  // fopen creates files without execute permission, so without this step the script would not
  // count as a program.
  fs::permissions(bin / "claude", fs::perms(0755));
  palimar::testing::ScopedEnv env;
  const char* path = std::getenv("PATH");
  // The folder goes in front, so this claude is found before one the machine may have. With PATH
  // unset no colon is added, since an empty entry would mean the current folder. The change comes
  // before the host starts, because a process takes its environment at launch.
  env.set("PATH", bin.string() + (path ? std::string(":") + path : std::string()));

  UiHostProcess host;
  ASSERT_TRUE(host.ready());
  Json r = host.invoke("rescan_agents", Json::object());
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  // A reference is enough here, as r is not assigned again.
  const Json& list = r["ok"];
  // The catalogue first, in its order; whatever this machine has outside it may follow.
  ASSERT_GE(list.size(), 70u);
  EXPECT_EQ(list[0]["id"], "claude-code");
  EXPECT_EQ(list[0]["name"], "Claude Code");
  EXPECT_EQ(list[0]["installed"], true);
  EXPECT_EQ(list[0]["command"], (bin / "claude").string());
  EXPECT_EQ(list[0]["supportsHooks"], true);
  EXPECT_EQ(list[1]["id"], "codex");
  // Index 69 is the last of the 70 catalogue entries; together with the first two it pins the
  // order and the length.
  EXPECT_EQ(list[69]["id"], "openhanako");
  // What this machine's own packages, menus and folders add must be applications that
  // exist: no library or support package, and evidence that names a real file or folder.
  for (size_t i = 70; i < list.size(); ++i) {
    const std::string id = list[i]["id"];
    EXPECT_TRUE(id.starts_with("found-")) << id;
    const std::string name = list[i]["name"];
    EXPECT_FALSE(name.starts_with("lib")) << name;
    for (const char* suffix : {"-dev", "-doc", "-data", "-common"})
      EXPECT_FALSE(name.ends_with(suffix)) << name;
    // Asserted before the loop below, which would otherwise walk over a value of another kind.
    ASSERT_TRUE(list[i]["evidence"].is_array()) << list[i].dump();
    EXPECT_FALSE(list[i]["evidence"].empty()) << list[i].dump();
    for (const auto& e : list[i]["evidence"]) {
      const std::string path = e;
      // With an error code, a path that cannot be examined counts as missing and fails the check,
      // where the other overload would throw.
      std::error_code ec;
      EXPECT_TRUE(fs::exists(fs::path(path), ec)) << name << ": " << path;
    }
  }
}

}  // namespace
