#pragma once
// A gateway on an ephemeral port of 127.0.0.1 in front of a scripted upstream, with a
// temporary HOME holding its data directory.

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "fake_upstream.h"
#include "gateway/http_server.h"
#include "gateway/llm_call.h"
#include "gateway/request_handler.h"
#include "store/config.h"
#include "support/temp_home.h"

namespace palimar::gateway::testing {

// A JSON answer of the scripted upstream.
inline ScriptedAnswer json_answer(std::string body, unsigned status = 200) {
  ScriptedAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

// A request as an agent sends it; a body comes with its JSON content type.
inline ClientRequest post(std::string target, std::string body, HeaderList headers = {}) {
  ClientRequest r;
  r.target = std::move(target);
  r.body = std::move(body);
  r.headers = std::move(headers);
  if (!r.body.empty()) r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

class GatewayFixture : public ::testing::Test {
 protected:
  // Starts an upstream with the script and a gateway whose both upstream settings point at it.
  void start(FakeUpstream::Script script, HttpServerOptions options = {});
  void TearDown() override;

  uint16_t port() const { return server_->port(); }
  // How the started gateway calls upstream from now on.
  void set_upstream_client_options(UpstreamClientOptions options) {
    gateway_->set_upstream_client_options(std::move(options));
  }
  FakeUpstream& upstream() { return *upstream_; }
  store::Config& config() { return config_; }
  void apply_config();
  // Every line of llm-calls.jsonl, parsed (a line that does not parse fails the test).
  std::vector<LlmCall> recorded_calls();

  palimar::testing::TempHome home_;
  store::Config config_;
  std::unique_ptr<FakeUpstream> upstream_;
  std::shared_ptr<GatewayRequestHandler> gateway_;
  std::shared_ptr<HttpServer> server_;
  std::thread accept_thread_;
};

}  // namespace palimar::gateway::testing
