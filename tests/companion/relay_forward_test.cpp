/*
 * Feeds JSON frames to handle_relay_frame and checks what comes back, first while the companion's
 * server is stopped and then while it runs. An unusable frame gives no reply; the others give JSON
 * with the frame's id, a status, headers and a base64 body. Order matters: the first 403 and 502
 * checks need the server not yet started, and the later ones need it listening.
 */
#include "companion/relay_forward.h"

#include <gtest/gtest.h>

#include "common/base64.h"
#include "common/json.h"
#include "companion/companion.h"
#include "companion/server.h"
#include "companion_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace palimar::companion {
namespace {

// No reply becomes a null Json, so callers never dereference an empty optional.
Json frame(const CompanionServer& server, const std::string& text) {
  auto out = handle_relay_frame(server, text);
  return out ? Json::parse(*out) : Json();
}

TEST(CompanionRelayForward, FramesAreReplayedToTheCompanionOnly) {
  palimar::testing::TempHome home;
  Companion companion;
  home.data_dir();
  palimar::testing::ScopedEnv env;
  // A proxy from the environment must not see requests to this machine.
  env.set("http_proxy", "http://127.0.0.1:9");
  env.set("HTTP_PROXY", "http://127.0.0.1:9");

  // In turn: not an object, not JSON, no id, an id that is a number, and no path.
  for (const char* ignored : {"[]", "not json", R"({"path":"/companion/v1/health"})",
                              R"({"id":5,"path":"/companion/v1/health"})", R"({"id":"a"})"})
    EXPECT_FALSE(handle_relay_frame(companion.server(), ignored)) << ignored;

  // This path is refused with 403 even while the server is stopped, whereas a path under
  // /companion/v1/ gets 502.
  EXPECT_EQ(frame(companion.server(), R"({"id":"a","path":"/companion"})"),
            Json::parse(R"({"body":"","headers":{},"id":"a","status":403})"));
  // Nothing is forwarded while the companion does not run.
  EXPECT_EQ(frame(companion.server(), R"({"id":"b","path":"/companion/v1/health"})")["status"],
            502);

  ASSERT_TRUE(companion.server().start(0, false, std::make_shared<testing::UnlinkedDesktop>()));
  const std::string health = *handle_relay_frame(
      companion.server(), R"({"id":"c","method":"GET","path":"/companion/v1/health?x=1"})");
  EXPECT_TRUE(health.starts_with(R"({"body":")")) << health;
  const Json h = Json::parse(health);
  EXPECT_EQ(h["status"], 200);
  EXPECT_EQ(h["headers"], (Json{{"content-type", "application/json; charset=utf-8"}}));
  EXPECT_NE(common::base64_decode(h["body"].get<std::string>())->find("palimar-companion"),
            std::string::npos);

  // The server's own refusals pass back as they are.
  const Json refused = frame(
      companion.server(),
      R"({"id":"d","method":"POST","path":"/companion/v1/run","headers":{"X-PM-DEVICE":"x","authorization":"y"},"body":"e30"})");
  EXPECT_EQ(refused["status"], 401);
  EXPECT_EQ(*common::base64_decode(refused["body"].get<std::string>()),
            R"({"error":"unauthorized"})");

  const struct {
    const char* frame;
    const char* why;
  } broken[] = {
      {R"({"id":"e","path":"/companion/v1/health x"})", "invalid request path"},
      {R"({"id":"e","path":"/companion/v1/h\u00e9"})", "invalid request path"},
      {R"({"id":"e","path":"/companion/v1/health","headers":{"x-pm-ts":"1\r\nHost: evil"}})",
       "invalid header: x-pm-ts"},
      {R"({"id":"e","path":"/companion/v1/health","headers":{"x-pm-a b":"1"}})",
       "invalid header: x-pm-a b"},
  };
  for (const auto& b : broken) {
    const Json a = frame(companion.server(), b.frame);
    EXPECT_EQ(a["status"], 502) << b.frame;
    EXPECT_EQ(*common::base64_decode(a["body"].get<std::string>()), b.why) << b.frame;
  }
  companion.server().stop();
}

}  // namespace
}  // namespace palimar::companion
