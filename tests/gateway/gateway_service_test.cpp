#include "gateway/gateway_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "common/clock.h"
#include "common/time.h"
#include "fake_upstream.h"
#include "gateway/commands.h"
#include "gateway/hijack_state.h"
#include "gateway/llm_call.h"
#include "gateway/routing.h"
#include "gateway/takeover.h"
#include "support/temp_home.h"
#include "test_config.h"

namespace palimar::gateway {
namespace {

using palimar::testing::read_text;
using palimar::testing::write_text;

// `count` consecutive ports that are free right now.
uint16_t free_port_run(int count) {
  std::mt19937 rng(std::random_device{}());
  for (int attempt = 0; attempt < 200; ++attempt) {
    const uint16_t base = static_cast<uint16_t>(20000 + rng() % 40000);
    std::vector<std::shared_ptr<HttpServer>> held;
    for (int i = 0; i < count; ++i) {
      auto s = HttpServer::listen(static_cast<uint16_t>(base + i));
      if (!s) break;
      held.push_back(*s);
    }
    if (static_cast<int>(held.size()) == count) return base;
  }
  ADD_FAILURE() << "no free ports";
  return 0;
}

class GatewayServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.data_dir();
    config_.gateway_enabled = false;
    testing::use_config(config_);
  }
  void TearDown() override {
    store::Config off;
    off.gateway_enabled = false;
    testing::use_config(off);
    std::filesystem::remove(hijack_state_path());
    (void)gateway_.restart();
  }
  void use(const store::Config& c) {
    config_ = c;
    testing::use_config(c);
  }

  palimar::testing::TempHome home_;
  store::Config config_;
  GatewayService gateway_;
};

TEST_F(GatewayServiceTest, ServesTheNextFreePortSkippingThePhoneServersAndWritesThePrivateToken) {
  const uint16_t p = free_port_run(4);
  auto taken = HttpServer::listen(p);
  ASSERT_TRUE(taken.ok());
  store::Config c = config_;
  c.companion_port = static_cast<uint16_t>(p + 1);
  c.gateway_enabled = true;
  c.gateway_port = p;
  use(c);

  auto started = gateway_.start(p);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(*started, p + 2);
  EXPECT_EQ(gateway_.start(p).value(), p + 2) << "a second start binds nothing new";

  const std::string token = read_text(gateway_token_path());
  EXPECT_EQ(token, report_token());
  struct stat st {};
  ASSERT_EQ(::stat(gateway_token_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const GatewayStatus status = gateway_.status();
  EXPECT_TRUE(status.running);
  EXPECT_EQ(status.port, p + 2);
  EXPECT_EQ(status.openai_base, "http://127.0.0.1:" + std::to_string(p + 2) + "/v1");
  EXPECT_EQ(status.anthropic_base, "http://127.0.0.1:" + std::to_string(p + 2));
  testing::ClientRequest health;
  health.method = "GET";
  health.target = "/palimar/health";
  EXPECT_EQ(testing::http_call(static_cast<uint16_t>(p + 2), health).status, 200u);

  // Restarted while switched off: stopped, the last port still shown.
  c.gateway_enabled = false;
  use(c);
  auto restarted = gateway_.restart();
  ASSERT_TRUE(restarted.ok());
  EXPECT_FALSE(restarted->running);
  EXPECT_EQ(restarted->port, p + 2);
  EXPECT_EQ(restarted->openai_base, "");
  EXPECT_EQ(restarted->detail, "未开启。开启后本机 Agent 的请求会在这里计量。");

  // Started again: the same token.
  taken->reset();
  ASSERT_EQ(gateway_.start(p).value(), p);
  EXPECT_EQ(read_text(gateway_token_path()), token);
}

TEST_F(GatewayServiceTest, NoFreePortInTheRangeIsAnError) {
  const uint16_t p = free_port_run(4);
  std::vector<std::shared_ptr<HttpServer>> held;
  for (int i = 0; i < 4; ++i)
    held.push_back(HttpServer::listen(static_cast<uint16_t>(p + i)).value());
  auto started = gateway_.start(p);
  ASSERT_FALSE(started.ok());
  // The reason names the last port tried and the system's cause.
  EXPECT_TRUE(started.error().starts_with("启动网关失败：端口 " + std::to_string(p + 3) + "："))
      << started.error();
  EXPECT_NE(started.error().find("in use"), std::string::npos) << started.error();
  EXPECT_FALSE(gateway_.running());
}

TEST_F(GatewayServiceTest, PortZeroServesAnyFreePortAndKeepsItAcrossARestart) {
  store::Config c = config_;
  c.gateway_enabled = true;
  c.gateway_port = 0;
  c.companion_port = 0;
  use(c);
  auto restarted = gateway_.restart();
  ASSERT_TRUE(restarted.ok()) << restarted.error();
  const uint16_t port = restarted->port;
  EXPECT_TRUE(restarted->running);
  EXPECT_GE(port, 1024u);
  EXPECT_EQ(gateway_.current_port(), port);
  testing::ClientRequest health;
  health.method = "GET";
  health.target = "/palimar/health";
  EXPECT_EQ(testing::http_call(port, health).status, 200u);
  auto again = gateway_.restart();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->port, port);
}

TEST(GatewayPortRange, ThePortAndTheNextThreeUpTo65535WithoutThePhoneServersPort) {
  using V = std::vector<uint16_t>;
  struct Case {
    uint16_t port, companion;
    V tried;
  } cases[] = {
      {8787, 8789, V{8787, 8788, 8790}},
      {8787, 1, V{8787, 8788, 8789, 8790}},
      {65532, 1, V{65532, 65533, 65534, 65535}},
      {65533, 1, V{65533, 65534, 65535}},
      {65534, 65535, V{65534}},
      {65535, 1, V{65535}},
      {65535, 65535, V{}},
      // 0 is any free port; below 1024 only the port given is tried.
      {0, 0, V{0}},
      {0, 8787, V{0}},
      {1, 0, V{1}},
      {1022, 1, V{1022, 1024, 1025}},
      {1021, 1024, V{1021}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(gateway_port_candidates(c.port, c.companion), c.tried) << c.port;
}

TEST_F(GatewayServiceTest, TheHighestPortCanServe) {
  // 65535 is a port like any other; a failure there names its cause.
  GatewayService service;
  auto held = HttpServer::listen(65535);
  if (!held) GTEST_SKIP() << "port 65535 is in use on this machine";
  auto refused = service.start(65535);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with("启动网关失败：端口 65535：")) << refused.error();
  held->reset();
  auto started = service.start(65535);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(*started, 65535);
  testing::ClientRequest health;
  health.method = "GET";
  health.target = "/palimar/health";
  EXPECT_EQ(testing::http_call(65535, health).status, 200u);
}

TEST_F(GatewayServiceTest, ARestartKeepsThePortAndAFailedOneLeavesTheOldServerServing) {
  const uint16_t p = free_port_run(4);
  store::Config c = config_;
  c.gateway_enabled = true;
  c.gateway_port = p;
  use(c);
  GatewayService service;
  ASSERT_EQ(service.start(p).value(), p);
  testing::ClientRequest health;
  health.method = "GET";
  health.target = "/palimar/health";
  auto restarted = service.restart();
  ASSERT_TRUE(restarted.ok()) << restarted.error();
  EXPECT_TRUE(restarted->running);
  EXPECT_EQ(restarted->port, p) << "the listener was carried over, so the port stays";
  EXPECT_EQ(testing::http_call(p, health).status, 200u);

  // The new settings name a range that is all taken: the old server goes on.
  const uint16_t q = free_port_run(4);
  std::vector<std::shared_ptr<HttpServer>> held;
  for (int i = 0; i < 4; ++i)
    held.push_back(HttpServer::listen(static_cast<uint16_t>(q + i)).value());
  c.gateway_port = q;
  use(c);
  auto failed = service.restart();
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().starts_with("启动网关失败：")) << failed.error();
  EXPECT_TRUE(service.running());
  EXPECT_EQ(service.current_port(), p);
  EXPECT_EQ(testing::http_call(p, health).status, 200u);

  // Switched off: stopped, the last port still shown.
  c.gateway_enabled = false;
  use(c);
  auto stopped = service.restart();
  ASSERT_TRUE(stopped.ok());
  EXPECT_FALSE(stopped->running);
  EXPECT_EQ(stopped->port, p);
}

// A token file others could read, itself or behind a link, is the user's alone once
// the gateway has written its token there.
TEST_F(GatewayServiceTest, AnEarlierTokenFileOthersCouldReadIsNarrowed) {
  const std::filesystem::path real = home_.path() / "elsewhere.token";
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "behind a link" : "a file");
    std::filesystem::remove(gateway_token_path());
    const std::filesystem::path target = linked ? real : gateway_token_path();
    write_text(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    if (linked) std::filesystem::create_symlink(real, gateway_token_path());
    GatewayService service;
    ASSERT_TRUE(service.start(free_port_run(4)).ok());
    service.stop();
    EXPECT_EQ(read_text(gateway_token_path()), report_token());
    struct stat st {};
    ASSERT_EQ(::stat(gateway_token_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST_F(GatewayServiceTest, NoTokenFileNoGateway) {
  const uint16_t p = free_port_run(4);
  GatewayService service;
  // A directory where the token file belongs: it cannot be written.
  std::filesystem::create_directories(gateway_token_path() / "x");
  auto started = service.start(p);
  ASSERT_FALSE(started.ok());
  EXPECT_TRUE(started.error().starts_with("启动网关失败：无法写入 ")) << started.error();
  EXPECT_FALSE(service.running());
  EXPECT_EQ(service.current_port(), 0);
  // Nothing listens on the port.
  EXPECT_TRUE(HttpServer::listen(p).ok());
}

TEST_F(GatewayServiceTest, StatusCountsTodaysCallsOnly) {
  const auto now = common::clock().now();
  auto line = [](const std::string& ts, int64_t in, int64_t out, int64_t total, bool estimated) {
    LlmCall c;
    c.timestamp = ts;
    c.input_tokens = in;
    c.output_tokens = out;
    c.total_tokens = total;
    c.estimated = estimated;
    append_llm_call(c);
  };
  line(common::format_rfc3339_local(now), 10, 5, 40, false);
  line(common::format_rfc3339_local(now), 10, 5, 0, true);
  line(common::format_local(now, "%Y-%m-%d") + "T00:00:00.000+08:00", 1, 1, 0, true);
  line(common::format_rfc3339_local(now - std::chrono::hours(24)), 100, 100, 100, true);
  const GatewayStatus status = gateway_.status();
  EXPECT_EQ(status.requests_today, 3u);
  EXPECT_EQ(status.tokens_today, 40 + 15 + 2);
  EXPECT_EQ(status.estimated_today, 2u);
  EXPECT_FALSE(status.running);
  std::vector<std::string> keys;
  const OrderedJson answer = gateway_status_json(status);
  for (auto it = answer.begin(); it != answer.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"running", "port", "openaiBase", "anthropicBase",
                                            "openaiUpstream", "anthropicUpstream", "requestsToday",
                                            "tokensToday", "estimatedToday", "detail"}));
}

TEST_F(GatewayServiceTest, TheTakeoverKeepsTheGatewayWantedAndTheStatusSaysSo) {
  HijackState state;
  state.enabled = true;
  state.updated_at = "t";
  state.entries = {{"/f", "k", "http://a:1", "i", "a-000000", "rewrite"}};
  ASSERT_TRUE(save_hijack_state(state).ok());
  EXPECT_EQ(gateway_.status().detail, "配置已开启，但端口未监听；可在设置里重新启动。");

  store::Config c = config_;
  c.gateway_port = free_port_run(4);
  use(c);
  run_gateway_startup(gateway_);
  EXPECT_TRUE(gateway_.running())
      << "agents point at the gateway, so it serves even when switched off";
  EXPECT_EQ(gateway_.current_port(), c.gateway_port);
  auto restarted = gateway_.restart();
  ASSERT_TRUE(restarted.ok());
  EXPECT_TRUE(restarted->running) << "a restart brings it back for the same reason";

  std::filesystem::remove(hijack_state_path());
  ASSERT_TRUE(gateway_.restart().ok());
  EXPECT_FALSE(gateway_.running());
  run_gateway_startup(gateway_);
  EXPECT_FALSE(gateway_.running()) << "switched off and nothing taken over: it stays down";
}

TEST_F(GatewayServiceTest, EnableWritesThePortTheGatewayServes) {
  const uint16_t p = free_port_run(4);
  auto taken = HttpServer::listen(p);
  ASSERT_TRUE(taken.ok());
  store::Config c = config_;
  c.gateway_port = p;
  use(c);
  const auto settings = home_.path() / ".claude" / "settings.json";
  write_text(settings, R"({"env":{"ANTHROPIC_BASE_URL":"https://api.anthropic.com"}})");

  auto status = gateway_hijack_enable_command(gateway_, std::nullopt);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(common::dump_json(*status),
            R"({"enabled":true,"files":[")" + settings.string() + R"("],"entries":1})");
  ASSERT_EQ(gateway_.current_port(), p + 1);
  EXPECT_NE(read_text(settings).find("http://127.0.0.1:" + std::to_string(p + 1) + "/u/"),
            std::string::npos)
      << read_text(settings);

  auto off = gateway_hijack_disable_command();
  ASSERT_TRUE(off.ok());
  EXPECT_EQ(read_text(settings), R"({"env":{"ANTHROPIC_BASE_URL":"https://api.anthropic.com"}})");
}

TEST_F(GatewayServiceTest, SnapshotCallsAreTheThirtyNewestNewestFirst) {
  for (int i = 0; i < 40; ++i) {
    LlmCall c;
    c.call_id = std::to_string(i);
    c.timestamp = "2025-01-01T00:00:" + std::string(i % 20 < 10 ? "0" : "") +
                  std::to_string(i % 20) + ".000+08:00";
    append_llm_call(c);
  }
  const OrderedJson calls = gateway_calls_snapshot();
  ASSERT_EQ(calls.size(), 30u);
  EXPECT_EQ(calls[0]["callId"], "19") << "equal timestamps keep file order";
  EXPECT_EQ(calls[1]["callId"], "39");
  EXPECT_EQ(calls[29]["timestamp"], "2025-01-01T00:00:05.000+08:00");
  EXPECT_EQ(calls[0].begin().key(), "schemaVersion");
}

}  // namespace
}  // namespace palimar::gateway
