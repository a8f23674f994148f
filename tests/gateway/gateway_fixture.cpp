#include "gateway_fixture.h"

#include <fstream>

#include "gateway/usage_recorder.h"
#include "test_config.h"

namespace palimar::gateway::testing {

void GatewayFixture::start(FakeUpstream::Script script, HttpServerOptions options) {
  home_.data_dir();
  upstream_ = std::make_unique<FakeUpstream>(std::move(script));
  config_.gateway_openai_upstream = upstream_->origin();
  config_.gateway_anthropic_upstream = upstream_->origin();
  apply_config();
  gateway_ = options.gateway;
  auto server = HttpServer::listen(0, options);
  ASSERT_TRUE(server.ok()) << server.error();
  server_ = *server;
  accept_thread_ = std::thread([s = server_] { s->run_accept_loop(); });
}

void GatewayFixture::apply_config() { use_config(config_); }

void GatewayFixture::TearDown() {
  if (server_) {
    server_->unblock();
    accept_thread_.join();
  }
  upstream_.reset();
}

std::vector<LlmCall> GatewayFixture::recorded_calls() {
  flush_call_records();
  std::vector<LlmCall> calls;
  std::ifstream in(llm_calls_path());
  std::string line;
  while (std::getline(in, line)) {
    auto call = llm_call_from_line(line);
    EXPECT_TRUE(call.ok()) << line;
    if (call) calls.push_back(*call);
  }
  return calls;
}

}  // namespace palimar::gateway::testing
