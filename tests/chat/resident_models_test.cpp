// Session models through live resident processes: Codex's model list, the ACP model
// option put right at the start (the user's choice, OpenCode steered off its own free
// models), and Claude's control request that gets no answer.
#include <sqlite3.h>

#include <fstream>

#include "chat/chat_fixture.h"
#include "chat/resident_session.h"
#include "chat/resident_turn.h"
#include "chat/session_models.h"

namespace {

using namespace palimar;
using palimar::testing::ChatFixture;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class ResidentModels : public ChatFixture {
 protected:
  std::string w() const { return work_.string(); }
  // The model the ACP session was switched to at its start, or "" when none was sent.
  std::string switched_to() const {
    // Returns the first switch on record. A test that starts a second agent must therefore delete
    // the recorded lines before it, or it would read the earlier agent's switch again.
    for (const auto& l : written_lines()) {
      if (l.find("session/set_config_option") == std::string::npos) continue;
      Json v = Json::parse(l);
      return v["params"]["value"];
    }
    return "";
  }
  // Scripts an agent with one model of OpenCode's own and three from two other providers; the
  // argument is the model it says it is on. It answers session/new and not session/load, so the
  // tests use it with an empty session id.
  void opencode_agent(const std::string& current) {
    resident_script({
        "on initialize",
        R"(send {"id":$ID,"result":{}})",
        "on session/new",
        R"(send {"id":$ID,"result":{"sessionId":"N","configOptions":[{"id":"model","currentValue":")" +
            current +
            R"(","options":[{"value":"opencode/a"},{"value":"P1/x"},{"value":"P2/y"},{"value":"P2/z"}]}]}})",
        "on session/set_config_option",
        R"(send {"id":$ID,"result":{}})",
    });
  }
};

TEST_F(ResidentModels, CodexListsTheAppServersModelsAndSwitchesForTheNextTurn) {
  resident_script({
      "on initialize",
      R"(send {"id":$ID,"result":{}})",
      "on model/list",
      R"(send {"id":$ID,"result":{"data":[{"id":"a","displayName":" A "},{"id":"h","hidden":true},{"id":" "},{"id":"a","displayName":"again"},7,{"id":"b","description":" fast "}]}})",
  });
  // The answer holds six entries, of which two survive: the hidden one, the blank id, the second
  // "a" and the bare 7 are left out. "b" has no display name and is labelled by its id. No model
  // has been reported yet, so the current one reads as the default.
  auto o = chat::get_session_models(state_, "codex", "T", w());
  ASSERT_TRUE(o.ok()) << o.error();
  EXPECT_EQ(
      chat::session_model_options_json(*o).dump(),
      R"({"agentId":"codex","current":"默认","selected":"","models":[{"value":"a","label":"A","description":""},{"value":"b","label":"b","description":"fast"}],"note":"","editable":true})");
  // The third line written, yet its id is 2: the "initialized" notification before it takes no id.
  EXPECT_EQ(
      written_lines(3)[2],
      R"({"id":2,"jsonrpc":"2.0","method":"model/list","params":{"includeHidden":false,"limit":200}})");
  // The choice is checked against the list, where "c" does not stand.
  EXPECT_EQ(chat::set_session_model(state_, "codex", "T", w(), "c").error(),
            "Codex 不支持这个模型：c");
  // The script has no step for a switch, because none is sent to Codex. The choice is kept on the
  // session and travels with a later turn/start.
  auto sw = chat::set_session_model(state_, "codex", "T", w(), "b");
  ASSERT_TRUE(sw.ok()) << sw.error();
  EXPECT_EQ(sw->selected, "b");
  EXPECT_EQ(sw->current, "b");
  EXPECT_EQ(chat::find_resident_session(state_, "codex|T")->model, "b");
}

TEST_F(ResidentModels, ARememberedChoiceIsReappliedAndForgottenWhenRefused) {
  resident_script({
      "on initialize",
      R"(send {"id":$ID,"result":{}})",
      "on session/load",
      R"(send {"id":$ID,"result":{}})",
      "on session/set_config_option",
      R"(send {"id":$ID,"error":{"message":"unknown model"}})",
  });
  // Stored before the process starts, since the choice is put back as part of that start.
  chat::remember_session_model("copilot-cli", "S1", "gone-model");
  auto s = chat::ensure_resident_session(state_, &app_, "copilot-cli", "S1", w(), false, false);
  // The refused switch costs the remembered choice but not the session. Without forgetting it,
  // each later start would ask for the same missing model again.
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(switched_to(), "gone-model");
  EXPECT_EQ(chat::remembered_session_model("copilot-cli", "S1"), std::nullopt);
}

TEST_F(ResidentModels, OpencodeIsSteeredOffItsFreeModels) {
  // A configuration with comments whose providers are P1 then P2: the last provider's
  // first offered model wins.
  fs::create_directories(home_.path() / ".config" / "opencode");
  // The comment and the closing brace inside a string are there to upset a scan that merely counts
  // braces; such a scan could lose its place around P2.
  std::ofstream(home_.path() / ".config" / "opencode" / "opencode.jsonc")
      << "{\n  // mine\n  \"provider\": {\"P1\": {}, \"P2\": {\"x\": \"}\"}}\n}\n";
  opencode_agent("opencode/a");
  ASSERT_TRUE(chat::ensure_resident_session(state_, &app_, "opencode", "", w(), false, true).ok());
  // P2 is the last provider in the file, and P2/y comes before P2/z in the agent's list.
  EXPECT_EQ(switched_to(), "P2/y");
  // Without this stop, the next call would find the same idle process, still kept for a new
  // session in this folder, and no second start would happen.
  chat::stop_all_resident_sessions(state_, 5s);

  // The newest assistant message of the user's own provider wins over the configuration.
  const fs::path db = home_.path() / ".local" / "share" / "opencode" / "opencode.db";
  fs::create_directories(db.parent_path());
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  // The message at time 3 is newer but came from OpenCode's own provider, so it is passed over.
  // The one at time 2 gives P1/x, which differs from the P2/y the configuration alone would give.
  ASSERT_EQ(sqlite3_exec(h,
                         "CREATE TABLE message(data TEXT, time_created INTEGER);"
                         "INSERT INTO message VALUES('{\"role\":\"assistant\",\"providerID\":"
                         "\"P1\",\"modelID\":\"x\"}', 2);"
                         "INSERT INTO message VALUES('{\"role\":\"assistant\",\"providerID\":"
                         "\"opencode\",\"modelID\":\"a\"}', 3);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(h);
  fs::remove(record_path().string() + ".lines");
  opencode_agent("opencode/a");
  ASSERT_TRUE(chat::ensure_resident_session(state_, &app_, "opencode", "", w(), false, true).ok());
  EXPECT_EQ(switched_to(), "P1/x");
  chat::stop_all_resident_sessions(state_, 5s);

  // Already on a model of the user's own: left alone.
  fs::remove(record_path().string() + ".lines");
  // The same database and configuration would still suggest a switch; the agent's current model
  // alone prevents it.
  opencode_agent("P2/z");
  ASSERT_TRUE(chat::ensure_resident_session(state_, &app_, "opencode", "", w(), false, true).ok());
  EXPECT_EQ(switched_to(), "");
}

TEST_F(ResidentModels, AClaudeThatNeverAnswersTheSwitchFails) {
  // The script answers user messages and has no step for a control request, so the switch below
  // waits in vain.
  resident_script({"on user", R"(send {"type":"result","session_id":"c-1","result":"ok"})"}, 200ms);
  // A full turn first, so that a live process stands in the table under c-1 for the switch to go
  // to.
  run("claude-code", "c-1", "hi");
  auto s = chat::find_resident_session(state_, "claude-code|c-1");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(chat::set_session_model(state_, "claude-code", "c-1", "", "haiku").error(),
            "Claude 没有响应模型切换，请稍后再试");
  // The failed switch takes its own entry out again, so nothing is left waiting on an answer that
  // may never come.
  EXPECT_TRUE(s->control_requests.empty());
  // A choice is remembered after the agent has accepted it, so this one will not come back at a
  // later start.
  EXPECT_EQ(chat::remembered_session_model("claude-code", "c-1"), std::nullopt);
}

}  // namespace
