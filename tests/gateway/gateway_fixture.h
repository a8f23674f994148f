#pragma once
// A gateway on an ephemeral port of 127.0.0.1 in front of a scripted upstream, with a
// temporary HOME holding its data directory.

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "fake_upstream.h"
#include "gateway/http_server.h"
#include "gateway/llm_call.h"
#include "store/config.h"
#include "support/temp_home.h"

namespace palimar::gateway::testing {

class GatewayFixture : public ::testing::Test {
 protected:
  // Starts an upstream with the script and a gateway whose both upstream settings point at it.
  void start(FakeUpstream::Script script, HttpServerOptions options = {});
  void TearDown() override;

  uint16_t port() const { return server_->port(); }
  FakeUpstream& upstream() { return *upstream_; }
  store::Config& config() { return config_; }
  void apply_config();
  // Every line of llm-calls.jsonl, parsed (a line that does not parse fails the test).
  std::vector<LlmCall> recorded_calls();

  palimar::testing::TempHome home_;
  store::Config config_;
  std::unique_ptr<FakeUpstream> upstream_;
  std::shared_ptr<HttpServer> server_;
  std::thread accept_thread_;
};

}  // namespace palimar::gateway::testing
