// Model lists and switches read from the agents' own settings, remembered per session.
#include <fstream>

#include "chat/chat_fixture.h"
#include "chat/session_models.h"
#include "store/paths.h"

namespace {

using namespace palimar;
using palimar::testing::ChatFixture;
namespace fs = std::filesystem;

// Follows a model choice from settings to the command line: text helpers parse a config value and
// vet a name, files under home_ supply the offered models, and a switch is saved to disk for the
// next run to pass on. The parsing and name tests need no fixture. The others share state_ and
// home_ across their steps, so order counts: settings are written before the lookup that reads
// them, and a switch before the run that uses it.
class SessionModels : public ChatFixture {};

// Inputs are the text after the equals sign. Quotes end a value early, and a bare value stops at
// the comment with its trailing blank dropped.
TEST(CodexConfig, ModelLineValues) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"( "gpt-5" )", "gpt-5"},
      {R"("gpt-5" # the fast one)", "gpt-5"},
      {R"('o3' # quoted)", "o3"},
      {"gpt-4.1 # bare with comment", "gpt-4.1"},
      {R"("")", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(chat::toml_line_value(in), out) << in;
}

TEST(ModelNames, CharactersAndLength) {
  for (const std::string& ok :
       std::vector<std::string>{"gpt-5", "openai/gpt-4.1", "claude-x@2025[1m]+a:b_c"}) {
    EXPECT_TRUE(chat::is_valid_model_name(ok)) << ok;
  }
  // A leading dash is refused because the name ends up as a command line argument, where it could
  // be read as an option. The 121 letters fail on length alone.
  for (const std::string& bad :
       std::vector<std::string>{"", "-m", "--config=x", "a b", "a;b", std::string(121, 'a')}) {
    EXPECT_FALSE(chat::is_valid_model_name(bad)) << bad;
  }
}

TEST_F(SessionModels, ClaudeAliasesFromSettingsAndASwitchThatIsRemembered) {
  fs::create_directories(home_.path() / ".claude");
  // Padding and blanks are deliberate: " opus-4 " must come back trimmed, and the blank
  // ANTHROPIC_MODEL counts as unset, so current stays "top".
  std::ofstream(home_.path() / ".claude" / "settings.json")
      << R"({"model":"top","env":{"ANTHROPIC_DEFAULT_OPUS_MODEL":" opus-4 ","ANTHROPIC_MODEL":"  "}})";
  auto o = chat::get_session_models(state_, "claude-code", "c1", "");
  ASSERT_TRUE(o.ok()) << o.error();
  EXPECT_EQ(
      chat::session_model_options_json(*o).dump(),
      R"({"agentId":"claude-code","current":"top","selected":"","models":[{"value":"sonnet","label":"Sonnet","description":""},{"value":"opus","label":"Opus","description":"opus-4"},{"value":"haiku","label":"Haiku","description":""},{"value":"fable","label":"Fable","description":""}],"note":"","editable":true})");
  auto bad = chat::set_session_model(state_, "claude-code", "c1", "", "gpt-5");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Claude 不支持这个模型：gpt-5");
  auto sw = chat::set_session_model(state_, "claude-code", "c1", "", " opus ");
  ASSERT_TRUE(sw.ok()) << sw.error();
  EXPECT_EQ(sw->selected, "opus");
  // The alias is kept as the selection, while current shows what the settings map it to: opus
  // gives opus-4.
  EXPECT_EQ(sw->current, "opus-4");
  auto saved = common::read_file(chat::session_models_path());
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(Json::parse(*saved), Json({{"claude-code|c1", "opus"}}));
  // The next run passes it.
  scenario({"exit 0"});
  run("claude-code", "c1", "hi");
  auto argv = record()["argv"].get<std::vector<std::string>>();
  EXPECT_EQ(std::vector<std::string>(argv.end() - 2, argv.end()),
            (std::vector<std::string>{"--model", "opus"}));
}

TEST_F(SessionModels, CodexRefusalsAndTheConfiguredModel) {
  // An app server whose model list fails: the configured model stands in.
  resident_script({"on initialize", R"(send {"id":$ID,"result":{}})", "on model/list",
                   R"(send {"id":$ID,"error":{"message":"no"}})", "on session/load",
                   R"(send {"id":$ID,"error":{"message":"gone"}})", "on session/new",
                   R"(send {"id":$ID,"result":{}})"});
  EXPECT_EQ(chat::get_session_models(state_, "codex", "", "")->current, "默认");
  fs::create_directories(home_.path() / ".codex");
  // Two decoys surround the real key: model_provider merely starts with the same word, and the
  // second model line belongs to the [profiles] table.
  std::ofstream(home_.path() / ".codex" / "config.toml")
      << "# comment\nmodel_provider = \"x\"\nmodel = \"gpt-5\" # pinned\n[profiles]\nmodel = "
         "\"no\"\n";
  auto o = chat::get_session_models(state_, "codex", "T", "");
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->current, "gpt-5");
  ASSERT_EQ(o->models.size(), 1u);
  EXPECT_EQ(chat::set_session_model(state_, "codex", "T", "", "o3").error(),
            "Codex 不支持这个模型：o3");
  // "-c" is not in the list either, so this different message shows that the name check runs
  // before the list check.
  EXPECT_EQ(chat::set_session_model(state_, "codex", "T", "", "-c").error(), "模型名称不合法");
  EXPECT_EQ(chat::set_session_model(state_, "Codex", "T", "", "x").error(),
            "Codex 暂不支持切换模型");
  // An ACP agent whose new session has no id never gets started for the switch.
  EXPECT_EQ(chat::set_session_model(state_, "opencode", "s", "", "x").error(),
            "ACP 会话没有返回 session id");
  EXPECT_EQ(chat::set_session_model(state_, "codex", "T", "", "gpt-5")->selected, "gpt-5");
  // Not while the session replies.
  ASSERT_TRUE(chat::begin_session_reply(state_, "codex", "T").ok());
  // The same switch succeeded just before, so the reply in progress is what refuses it.
  EXPECT_EQ(chat::set_session_model(state_, "codex", "T", "", "gpt-5").error(),
            "这个会话正在回复中，等这一轮结束后再切换模型");
  chat::release_session_reply(state_, "codex", "T");
  // Without the execute capability nothing changes.
  std::ofstream(store::permissions_path()) << R"({"execute":false})";
  EXPECT_NE(chat::set_session_model(state_, "codex", "T", "", "gpt-5").error().find("权限未授予"),
            std::string::npos);
}

}  // namespace
