// chat/send from a phone through the router to the fake agent on a PATH of its own: what the
// agent is given, the phone's polling buffer, and the attachment refusal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/companion_operations.h"
#include "chat/chat_fixture.h"
#include "chat/resident_session.h"
#include "companion/companion.h"
#include "companion/server.h"
#include "companion_fixture.h"
#include "store/paths.h"
#include "store/permissions.h"
#include "store/project.h"

namespace palimar::companion {
namespace {

namespace fs = std::filesystem;

class CompanionChatRoute : public palimar::testing::ChatFixture {
 protected:
  void SetUp() override {
    ChatFixture::SetUp();
    desktop_ = app::make_desktop_companion(std::make_shared<app::Subsystems>(writer_), writer_,
                                           state_, &app_);
    // The phone may only start agents in a registered project.
    home_.data_dir();
    store::Project project;
    project.id = "p-work";
    project.name = "work";
    project.path = work_.string();
    ASSERT_TRUE(store::save_projects({project}).ok());
  }
  std::pair<uint16_t, Json> call(const std::string& route, const Json& body) {
    DeviceAuth auth{"0123456789abcdef", {"all"}, std::string(32, 'k'), "n"};
    net::IncomingRequest request;
    request.method = "POST";
    testing::CapturingWriter writer;
    route_companion_api(companion, *desktop_, writer, request, "/companion/v1/" + route, auth,
                        body);
    return {writer.status, Json::parse(testing::reply_text(writer, auth.secret))};
  }
  inject::ContractWriter writer_;
  std::shared_ptr<CompanionDelegate> desktop_;
  Companion companion;
};

TEST_F(CompanionChatRoute, SendStartsTheAgentWithTheAttachmentNoteAndThePhoneCanPoll) {
  const fs::path attachments = store::data_dir() / "attachments";
  fs::create_directories(attachments);
  const fs::path shot = attachments / "shot.png";
  std::ofstream(shot) << "png";
  scenario({R"(out {"type":"result","result":"done here","session_id":"s-1"})"});

  auto [status, body] = call("chat/send", Json{{"agentId", "claude-code"},
                                               {"cwd", work_.string()},
                                               {"text", "look at this"},
                                               {"attachments", Json::array({shot.string(), 7})},
                                               {"read_only", "yes"}});
  ASSERT_EQ(status, 200) << body.dump();
  const std::string run_id = body["runId"];
  ASSERT_TRUE(chat::wait_for_chat_turns(state_, std::chrono::seconds(20)));

  const Json rec = record();
  ASSERT_TRUE(rec.is_object());
  const std::string given = rec.dump();
  EXPECT_NE(given.find("look at this"), std::string::npos) << given;
  EXPECT_NE(given.find("[Palimar 附件]"), std::string::npos) << given;
  EXPECT_NE(given.find("1. " + shot.string()), std::string::npos) << given;
  // "yes" is not JSON true: the run is not read-only.
  EXPECT_EQ(given.find("\"plan\""), std::string::npos) << given;

  auto [poll_status, polled] = call("chat/poll", Json{{"runId", run_id}, {"since", 0}});
  ASSERT_EQ(poll_status, 200);
  EXPECT_EQ(polled["done"], true);
  ASSERT_FALSE(polled["events"].empty()) << polled.dump();
  EXPECT_EQ(polled["events"][0]["runId"], run_id);
}

TEST_F(CompanionChatRoute, AnAttachmentOutsideTheAllowedFoldersStartsNothing) {
  const fs::path secret = home_.path() / ".ssh-key";
  std::ofstream(secret) << "k";
  auto [status, body] = call("chat/send", Json{{"agentId", "claude-code"},
                                               {"cwd", work_.string()},
                                               {"text", "x"},
                                               {"attachments", Json::array({secret.string()})}});
  EXPECT_EQ(status, 403);
  EXPECT_EQ(body, (Json{{"error", "附件不在允许的目录里：" + secret.string()}}));
  EXPECT_FALSE(fs::exists(record_path()));
}

// The desktop's permission switches hold for the phone: every route that would start or
// drive an agent is refused with the desktop's own text while execute is off.
TEST_F(CompanionChatRoute, WithExecuteSwitchedOffNoAgentIsStartedForThePhone) {
  ASSERT_TRUE(store::set_permission("execute", false));
  const std::string refusal =
      "权限未授予：执行 Agent 与终端命令。请在设置中开启「执行 Agent 与终端命令」后重试。";
  resident_script({"on thread/start", R"(reply {"thread":{"id":"T"}})"});
  const struct {
    const char* route;
    Json body;
  } cases[] = {
      {"chat/send", Json{{"agentId", "claude-code"}, {"cwd", work_.string()}, {"text", "x"}}},
      {"chat/models", Json{{"agentId", "codex"}, {"sessionId", "T"}, {"cwd", work_.string()}}},
      {"chat/model",
       Json{{"agentId", "codex"}, {"sessionId", "T"}, {"cwd", work_.string()}, {"model", "b"}}},
  };
  for (const auto& c : cases) {
    auto [status, body] = call(c.route, c.body);
    EXPECT_EQ(status, 400) << c.route;
    EXPECT_EQ(body, (Json{{"error", refusal}})) << c.route;
  }
  EXPECT_FALSE(fs::exists(record_path())) << "the agent never ran";
  EXPECT_FALSE(fs::exists(record_path().string() + ".resident"));
  EXPECT_FALSE(chat::find_resident_session(state_, "codex|T"));
}

TEST_F(CompanionChatRoute, StoppingARunThatIsNotThereIsAnError) {
  auto [status, body] = call("chat/stop", Json{{"runId", "1-1"}});
  EXPECT_EQ(status, 500);
  EXPECT_EQ(body, (Json{{"error", "对话不存在或已结束：1-1"}}));
}

}  // namespace
}  // namespace palimar::companion
