// chat/send from a phone through the router to the fake agent on a PATH of its own: what the
// agent is given, the phone's polling buffer, and the attachment refusal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/builtin_handlers.h"
#include "chat/chat_fixture.h"
#include "companion/server.h"
#include "companion/services.h"
#include "companion_fixture.h"
#include "store/paths.h"

namespace palimar::companion {
namespace {

namespace fs = std::filesystem;

class CompanionChatRoute : public palimar::testing::ChatFixture {
 protected:
  void SetUp() override {
    ChatFixture::SetUp();
    app::HandlerRegistry registry;
    app::register_companion_handlers(registry, std::make_shared<app::NeighbourServices>(), writer_,
                                     state_,
                                     &app_);
  }
  void TearDown() override {
    set_companion_services(std::make_shared<CompanionServices>());
    ChatFixture::TearDown();
  }
  std::pair<uint16_t, Json> call(const std::string& route, const Json& body) {
    DeviceAuth auth{"0123456789abcdef", {"all"}, std::string(32, 'k'), "n"};
    common::IncomingRequest request;
    request.method = "POST";
    testing::CapturingWriter writer;
    route_companion_api(writer, request, "/companion/v1/" + route, auth, body);
    return {writer.status, Json::parse(testing::reply_text(writer, auth.secret))};
  }
  inject::ContractWriter writer_;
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

}  // namespace
}  // namespace palimar::companion
