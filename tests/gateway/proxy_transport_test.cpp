// Transport behaviour of the gateway: TLS upstreams, time-outs, HTTP/1.0 agents and
// many calls at once.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "common/clock.h"
#include "common/json.h"
#include "gateway/request_handler.h"
#include "gateway_fixture.h"
#include "net/http_client.h"

namespace palimar::gateway::testing {
namespace {

constexpr const char* kChatAnswer =
    R"({"id":"c1","model":"gpt-test","choices":[],"usage":{"prompt_tokens":100,"completion_tokens":20}})";

class ProxyTransportTest : public GatewayFixture {};

TEST_F(ProxyTransportTest, ATlsUpstreamIsTrustedThroughTheExtraAnchorOnly) {
  start([](const RecordedRequest&) { return json_answer("{}"); });
  const ::palimar::testing::TestCa ca;
  FakeUpstream tls([](const RecordedRequest&) { return json_answer(kChatAnswer); },
                   ca.issue_server_identity());
  config().gateway_openai_upstream = tls.origin();
  apply_config();

  EXPECT_EQ(http_call(port(), post("/v1/chat/completions", "{}")).status, 502u)
      << "unknown issuer refused";
  UpstreamClientOptions options;
  options.extra_trust_anchor_pem = ca.cert_pem();
  set_upstream_client_options(options);
  ClientAnswer answer = http_call(port(), post("/v1/chat/completions", "{}"));
  set_upstream_client_options({});
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body, kChatAnswer);
}

TEST_F(ProxyTransportTest, TwoHundredConcurrentStreamsArriveIntactAndAreEachRecordedOnce) {
  start([](const RecordedRequest& r) {
    ScriptedAnswer a;
    a.content_type = "text/event-stream";
    for (std::string& event : numbered_stream(common::parse_json(r.body).value()["n"].get<int>()))
      a.chunks.push_back({std::move(event), nullptr, nullptr});
    return a;
  });
  constexpr int kCalls = 200;
  std::vector<std::thread> threads;
  std::vector<std::string> failures(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    threads.emplace_back([&, i] {
      std::string expected;
      for (const std::string& event : numbered_stream(i)) expected += event;
      try {
        ClientAnswer answer =
            http_call(port(), post("/v1/chat/completions", R"({"n":)" + std::to_string(i) + "}"));
        if (answer.status != 200 || !answer.complete || answer.body != expected)
          failures[i] = std::to_string(answer.status) + " " + answer.body.substr(0, 200);
      } catch (const std::exception& e) {
        failures[i] = e.what();
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(failures[i], "") << "call " << i;
  const auto calls = recorded_calls();
  ASSERT_EQ(calls.size(), static_cast<size_t>(kCalls));
  std::set<std::string> ids;
  std::set<int64_t> inputs;
  for (const auto& c : calls) {
    ids.insert(c.call_id);
    inputs.insert(c.input_tokens);
    EXPECT_EQ(c.model, "m" + std::to_string(c.input_tokens));
    EXPECT_TRUE(c.observed);
  }
  EXPECT_EQ(ids.size(), static_cast<size_t>(kCalls));
  EXPECT_EQ(inputs.size(), static_cast<size_t>(kCalls)) << "every call once";
}

TEST_F(ProxyTransportTest, TheUpstreamTimeOutBoundsTheWaitForHeadersNotTheStream) {
  auto answer_now = std::make_shared<Gate>();
  auto resume = std::make_shared<Gate>();
  start([&](const RecordedRequest& r) {
    ScriptedAnswer a;
    a.content_type = "text/event-stream";
    if (r.target == "/v1/slow") answer_now->wait();
    a.chunks.push_back({"data: {\"n\":1}\n\n", nullptr, nullptr});
    a.chunks.push_back({"data: {\"n\":2}\n\n", resume, nullptr});
    return a;
  });
  // The calls' clock moves only when told; the checks it drives are counted.
  auto clock = std::make_shared<common::ManualClock>();
  common::set_clock(clock);
  struct Restore {
    ~Restore() { common::set_clock(std::make_shared<common::SystemClock>()); }
  } restore;
  // Shared with the calls, which may outlive a failed test.
  struct Checks {
    std::mutex mutex;
    std::condition_variable cv;
    int count = 0;
  };
  auto checks = std::make_shared<Checks>();
  UpstreamClientOptions options;
  options.head_timeout = std::chrono::milliseconds(100);
  options.on_time_check = [checks] {
    std::lock_guard lock(checks->mutex);
    ++checks->count;
    checks->cv.notify_all();
  };
  auto checks_after = [&](int seen, int more) {
    std::unique_lock lock(checks->mutex);
    return checks->cv.wait_for(lock, std::chrono::seconds(30),
                               [&] { return checks->count >= seen + more; });
  };
  auto checks_now = [&] {
    std::lock_guard lock(checks->mutex);
    return checks->count;
  };
  set_upstream_client_options(options);

  // No head yet and the clock past the limit: the call fails at the next check.
  TestClient slow_client(port());
  slow_client.send(post("/v1/slow", "{}"));
  ASSERT_TRUE(checks_after(0, 1));
  clock->advance(std::chrono::seconds(1));
  ClientAnswer slow = slow_client.read_head();
  slow_client.read_to_end(slow);
  answer_now->open();
  EXPECT_EQ(slow.status, 502u);
  EXPECT_NE(slow.body.find("upstream failed: "), std::string::npos);

  // Once the head is in, time far beyond the head limit passes, checks run, and the
  // stream still goes on.
  TestClient client(port());
  client.send(post("/v1/fast", "{}"));
  ClientAnswer answer = client.read_head();
  ASSERT_TRUE(client.read_until(answer, "\"n\":1"));
  clock->advance(std::chrono::seconds(10));
  ASSERT_TRUE(checks_after(checks_now(), 2));
  resume->open();
  client.read_to_end(answer);
  EXPECT_TRUE(answer.complete);
  EXPECT_NE(answer.body.find("\"n\":2"), std::string::npos);
}

TEST_F(ProxyTransportTest, SequentialCallsShareOneUpstreamConnection) {
  start([](const RecordedRequest& r) {
    if (r.target == "/v1/stream") {
      ScriptedAnswer a;
      a.content_type = "text/event-stream";
      a.chunks.push_back({"data: {\"n\":1}\n\n", nullptr, nullptr});
      a.chunks.push_back({"data: [DONE]\n\n", nullptr, nullptr});
      return a;
    }
    return json_answer(kChatAnswer);
  });
  // Each agent call on a connection of its own, one after the other. The agent can have
  // its whole answer a moment before the gateway's client is back in the pool; a call in
  // that moment rightly opens a second connection, so each waits for the client first.
  const size_t idle_before = net::idle_http_clients();
  for (const char* target :
       {"/v1/chat/completions", "/v1/stream", "/v1/chat/completions", "/v1/stream", "/v1/models"}) {
    ClientAnswer answer = http_call(port(), post(target, "{}"));
    EXPECT_EQ(answer.status, 200u) << target;
    EXPECT_TRUE(answer.complete) << target;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (net::idle_http_clients() <= idle_before && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(net::idle_http_clients(), idle_before + 1) << target;
  }
  EXPECT_EQ(upstream().requests().size(), 5u);
  EXPECT_EQ(upstream().connections(), 1u) << "the upstream connection is kept and reused";
}

TEST_F(ProxyTransportTest, TheAgentGetsTheAnswersLengthOrItsChunksAndEveryByte) {
  // A length that comes with a transfer coding is not the body's length: the agent must
  // get the decoded body in chunks, not a short read that runs into the next answer.
  const std::string decoded = "0123456789";
  start([&](const RecordedRequest& r) {
    if (r.target == "/v1/both") {
      ScriptedAnswer a;
      a.raw =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 3\r\n"
          "Transfer-Encoding: chunked\r\n\r\na\r\n" +
          decoded + "\r\n0\r\n\r\n";
      return a;
    }
    return json_answer(kChatAnswer);
  });
  const struct {
    const char* target;
    std::optional<std::string> length;
    std::optional<std::string> coding;
    std::string body;
  } cases[] = {
      {"/v1/chat/completions", std::to_string(std::string_view(kChatAnswer).size()), std::nullopt,
       kChatAnswer},
      {"/v1/both", std::nullopt, "chunked", decoded},
  };
  // Every answer on one agent connection: a wrong frame would spoil the next answer.
  TestClient client(port());
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.target);
      client.send(post(c.target, "{}"));
      ClientAnswer answer = client.read_head();
      ASSERT_EQ(answer.status, 200u);
      EXPECT_EQ(answer.header("content-length"), c.length);
      EXPECT_EQ(answer.header("transfer-encoding"), c.coding);
      if (!answer.complete) client.read_to_end(answer);
      EXPECT_TRUE(answer.complete);
      EXPECT_EQ(answer.body, c.body);
    }
  }
  EXPECT_EQ(recorded_calls().size(), 4u);
}

TEST_F(ProxyTransportTest, AnHttp10AgentGetsTheStreamUntilTheConnectionCloses) {
  start([](const RecordedRequest&) {
    ScriptedAnswer a;
    a.content_type = "text/event-stream";
    a.chunks.push_back({"data: {\"n\":1}\n\n", nullptr, nullptr});
    a.chunks.push_back({"data: {\"n\":2}\n\n", nullptr, nullptr});
    return a;
  });
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket socket(ioc);
  socket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port()});
  const std::string request = "POST /v1/chat/completions HTTP/1.0\r\nContent-Length: 2\r\n\r\n{}";
  boost::asio::write(socket, boost::asio::buffer(request));
  std::string response;
  boost::system::error_code ec;
  char buf[4096];
  for (;;) {
    const size_t n = socket.read_some(boost::asio::buffer(buf), ec);
    response.append(buf, n);
    if (ec) break;
  }
  EXPECT_EQ(ec, boost::asio::error::eof);
  EXPECT_TRUE(response.starts_with("HTTP/1.0 200")) << response;
  EXPECT_EQ(response.find("chunked"), std::string::npos);
  EXPECT_TRUE(response.ends_with("data: {\"n\":1}\n\ndata: {\"n\":2}\n\n")) << response;
}

}  // namespace
}  // namespace palimar::gateway::testing
