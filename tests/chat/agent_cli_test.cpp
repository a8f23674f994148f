// Finding the agents' programs: npm launchers under a temp HOME, PATH, ~/.local/bin, the
// .cmd launcher reader, the Codex login key; and the model store on disk.
#include <fstream>

#include "chat/agent_cli.h"
#include "chat/chat_fixture.h"
#include "chat/session_model_store.h"
#include "store/paths.h"

namespace {

using namespace palimar;
using palimar::testing::ChatFixture;
namespace fs = std::filesystem;

class AgentLookup : public ChatFixture {};

// The unnamed stream closes at the end of its statement, so the text is on disk before the file is
// made executable.
void write_exec(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
  fs::permissions(p, fs::perms::owner_all);
}

TEST_F(AgentLookup, NpmLauncherToAScriptRunsAsNodeWithTheScript) {
  const fs::path prefix = home_.path() / ".npm-global";
  const fs::path script = prefix / "lib" / "node_modules" / "@x" / "claude" / "cli.js";
  write_exec(script, "#!/usr/bin/env node\n");
  fs::create_directories(prefix / "bin");
  // The launcher is a link into node_modules, and the expected command names the script it leads
  // to.
  fs::create_symlink(script, prefix / "bin" / "claude");
  // No node beside the launcher and none on PATH: the plain name.
  env_.set("PATH", bin_.string());
  auto cmd = chat::find_agent_cli("claude-code");
  ASSERT_TRUE(cmd.ok()) << cmd.error();
  EXPECT_EQ(cmd->argv, (std::vector<std::string>{"node", script.string()}));
  // A node next to the launcher is now preferred to the plain name, and the answer changes on the
  // very next call.
  write_exec(prefix / "bin" / "node", "#!/bin/sh\n");
  cmd = chat::find_agent_cli("claude-code");
  EXPECT_EQ(cmd->argv,
            (std::vector<std::string>{(prefix / "bin" / "node").string(), script.string()}));
  // `program` stays the agent's own command although argv starts with node.
  EXPECT_EQ(cmd->program, "claude");
}

TEST_F(AgentLookup, FolderOrderPrefixesAndFallbacks) {
  // $NPM_CONFIG_PREFIX first, then the ~/.npmrc prefix.
  const fs::path a = home_.path() / "pa";
  const fs::path b = home_.path() / "pb";
  for (const fs::path& p : {a, b}) {
    // The literal is split because E is a hex digit and would otherwise become part of the \x7f
    // escape. The ELF mark makes this a native program, which is run directly and without node.
    write_exec(p / "lib" / "node_modules" / "oc" / "bin" / "opencode-native",
               "\x7f"
               "ELF");
    fs::create_directories(p / "bin");
    fs::create_symlink(p / "lib" / "node_modules" / "oc" / "bin" / "opencode-native",
                       p / "bin" / "opencode");
  }
  // The reader has to cope with spaces around the sign, quotes and a leading ~, and skip the line
  // before it.
  std::ofstream(home_.path() / ".npmrc") << "color=true\nprefix = \"~/pb\"\n";
  env_.set("NPM_CONFIG_PREFIX", a.string());
  EXPECT_EQ(chat::find_agent_cli("opencode")->argv,
            (std::vector<std::string>{(a / "lib/node_modules/oc/bin/opencode-native").string()}));
  env_.unset("NPM_CONFIG_PREFIX");
  EXPECT_EQ(chat::find_agent_cli("opencode")->argv,
            (std::vector<std::string>{(b / "lib/node_modules/oc/bin/opencode-native").string()}));
  // A launcher whose target is gone gives nothing; PATH follows.
  fs::remove(b / "lib/node_modules/oc/bin/opencode-native");
  // The link in pb/bin is still there but leads nowhere, so the search moves on to the folder on
  // PATH.
  EXPECT_EQ(chat::find_agent_cli("opencode")->argv,
            (std::vector<std::string>{(bin_ / "opencode").string()}));
  // Nothing on PATH: ~/.local/bin, then the message.
  env_.set("PATH", "/nonexistent");
  write_exec(home_.path() / ".local" / "bin" / "codex", "#!/bin/sh\n");
  // An unknown agent name is looked up as codex.
  EXPECT_EQ(chat::find_agent_cli("something-else")->argv,
            (std::vector<std::string>{(home_.path() / ".local/bin/codex").string()}));
  auto none = chat::find_agent_cli("copilot-cli");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "没有找到 copilot 命令，请先确认它已安装并在 PATH 里");
}

TEST(CmdLauncher, QuotedTargetsWithTheFolderInPlaceOfDp0) {
  const std::string text =
      "@ECHO off\r\nGOTO start\r\n:start\r\nIF EXIST \"%dp0%\\node.exe\" (\r\n  SET "
      "\"_prog=%dp0%\\node.exe\"\r\n)"
      "\r\n\"%_prog%\"  \"%dp0%\\node_modules\\@openai\\codex\\bin\\codex.js\" %*\r\n";
  // Of the quoted strings only the script is returned: the node.exe ones and "%_prog%" are left
  // out, and %dp0% is replaced by the folder passed in.
  EXPECT_EQ(chat::cmd_launcher_targets(text, "C:\\npm"),
            (std::vector<std::string>{"C:\\npm\\node_modules\\@openai\\codex\\bin\\codex.js"}));
  EXPECT_TRUE(chat::cmd_launcher_targets("no quotes here", "x").empty());
}

TEST_F(AgentLookup, CodexLoginKey) {
  EXPECT_FALSE(chat::codex_api_key());
  fs::create_directories(home_.path() / ".codex");
  const fs::path auth = home_.path() / ".codex" / "auth.json";
  // A blank first key does not end the search; the next one is used, trimmed to "k1". Below,
  // values that are not text and a file that is no object give no key.
  std::ofstream(auth) << R"({"OPENAI_API_KEY":" ","CODEX_API_KEY":"  k1  "})";
  EXPECT_EQ(chat::codex_api_key(), "k1");
  std::ofstream(auth) << R"({"OPENAI_API_KEY":1,"openai_api_key":null,"CODEX_API_KEY":[]})";
  EXPECT_FALSE(chat::codex_api_key());
  std::ofstream(auth) << "[1]";
  EXPECT_FALSE(chat::codex_api_key());
}

TEST_F(AgentLookup, ModelStoreKeysTrimmingCarryAndDamagedFiles) {
  // A draft has no lasting id, so it shares the agent's key with the empty id: "codex|".
  EXPECT_EQ(chat::session_model_key("codex", " draft-1 "), "codex|");
  chat::remember_session_model("codex", "draft-1", std::string_view("  gpt-5  "));
  EXPECT_EQ(chat::remembered_session_model("codex", ""), "gpt-5");
  EXPECT_FALSE(chat::remembered_session_model("claude-code", ""));
  chat::carry_new_session_model("codex", "draft-2");  // not a real id: nothing moves
  EXPECT_EQ(chat::remembered_session_model("codex", ""), "gpt-5");
  // A real id moves the choice and does not copy it, so the next new session starts without one.
  chat::carry_new_session_model("codex", "T-1");
  EXPECT_FALSE(chat::remembered_session_model("codex", ""));
  EXPECT_EQ(chat::remembered_session_model("codex", "T-1"), "gpt-5");
  // A blank model forgets the entry. The file check below shows that nothing of codex stays
  // behind, only the opencode pair.
  chat::remember_session_model("codex", "T-1", std::string_view("  "));
  EXPECT_FALSE(chat::remembered_session_model("codex", "T-1"));
  chat::remember_session_model("opencode", "s", std::string_view("m"));
  auto text = common::read_file(chat::session_models_path());
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(Json::parse(*text), Json({{"opencode|s", "m"}}));

  // A damaged file is kept aside and an option-like name is never read back.
  for (const std::string& bad : std::vector<std::string>{"[1]", R"({"a|b":3})"}) {
    std::ofstream(chat::session_models_path()) << bad;
    // Drops what is held in memory, so the next lookup has to read the file just written.
    chat::reset_session_model_store();
    EXPECT_FALSE(chat::remembered_session_model("a", "b"));
    EXPECT_FALSE(fs::exists(chat::session_models_path()));
  }
  size_t broken = 0;
  for (const auto& e : fs::directory_iterator(store::data_dir())) {
    broken += e.path().filename().string().rfind("session-models.broken-", 0) == 0;
  }
  // Two damaged files, two copies set aside: the second must not replace the first.
  EXPECT_EQ(broken, 2u);
  // Written past the store's own functions, so the check on names has to happen while reading; "
  // ok " is also trimmed there.
  std::ofstream(chat::session_models_path()) << R"({"codex|x":"--dangerous","codex|y":" ok "})";
  chat::reset_session_model_store();
  EXPECT_FALSE(chat::remembered_session_model("codex", "x"));
  EXPECT_EQ(chat::remembered_session_model("codex", "y"), "ok");
}

}  // namespace
