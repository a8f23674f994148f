// Real HTTP on 127.0.0.1: an agent-like client, the gateway, and a scripted upstream.

#include <gtest/gtest.h>

#include <algorithm>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <set>
#include <thread>

#include "common/json.h"
#include "gateway/hijack_state.h"
#include "gateway/request_handler.h"
#include "gateway/routing.h"
#include "gateway_fixture.h"
#include "support/temp_home.h"

namespace palimar::gateway::testing {
namespace {

using palimar::testing::write_text;

Json parse(std::string_view text) {
  auto v = common::parse_json(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : Json();
}

constexpr const char* kChatAnswer =
    R"({"id":"c1","model":"gpt-test","choices":[],"usage":{"prompt_tokens":100,"completion_tokens":20,"prompt_tokens_details":{"cached_tokens":64}}})";

class ProxyTest : public GatewayFixture {};

TEST_F(ProxyTest, EachStreamedEventReachesTheAgentBeforeTheUpstreamSendsTheNext) {
  auto second_may_go = std::make_shared<Gate>();
  start([&](const RecordedRequest&) {
    ScriptedAnswer a;
    a.content_type = "text/event-stream";
    a.chunks.push_back(
        {"data: "
         "{\"model\":\"gpt-test\",\"choices\":[{\"delta\":{\"content\":\"event-1\"}}],\"usage\":"
         "null}\n\n",
         nullptr, nullptr});
    a.chunks.push_back(
        {"data: {\"choices\":[],\"usage\":{\"prompt_tokens\":7,\"completion_tokens\":3}}\n\n",
         second_may_go, nullptr});
    a.chunks.push_back({"data: [DONE]\n\n", nullptr, nullptr});
    return a;
  });

  TestClient client(port());
  client.send(post("/v1/chat/completions", R"({"model":"gpt-test","stream":true,"messages":[]})",
                   {{"Authorization", "Bearer sk-test"},
                    {"User-Agent", "codex_cli_rs/0.1"},
                    {"Accept-Encoding", "gzip"},
                    {"X-Palimar-Project", "Alpha"},
                    {"X-Palimar-Run", "run-9"}}));
  ClientAnswer answer = client.read_head();
  ASSERT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.header("content-type"), "text/event-stream");
  EXPECT_EQ(answer.header("transfer-encoding"), "chunked");
  // The upstream holds event 2 back until the agent has seen event 1: a gateway that
  // buffered the answer would never get here.
  EXPECT_TRUE(client.read_until(answer, "event-1"));
  EXPECT_EQ(answer.body.find("completion_tokens"), std::string::npos);
  second_may_go->open();
  client.read_to_end(answer);
  EXPECT_TRUE(answer.complete);
  EXPECT_NE(answer.body.find("[DONE]"), std::string::npos);

  const auto requests = upstream().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1/chat/completions");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-test");
  EXPECT_EQ(requests[0].header("accept-encoding"), std::nullopt) << "no compression asked upstream";
  EXPECT_EQ(requests[0].header("x-palimar-project"), std::nullopt);
  EXPECT_EQ(parse(requests[0].body)["stream_options"]["include_usage"], true);

  const auto calls = recorded_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].project, "Alpha");
  EXPECT_EQ(calls[0].run_id, "run-9");
  EXPECT_EQ(calls[0].agent, "Codex");
  EXPECT_EQ(calls[0].model, "gpt-test");
  EXPECT_EQ(calls[0].provider, "127.0.0.1:" + std::to_string(upstream().port()));
  EXPECT_TRUE(calls[0].stream);
  EXPECT_EQ(calls[0].input_tokens, 7);
  EXPECT_EQ(calls[0].output_tokens, 3);
  EXPECT_TRUE(calls[0].observed);
}

TEST_F(ProxyTest, StreamedRequestsGetIncludeUsageOnlyWhereTheRuleSaysSo) {
  start([](const RecordedRequest&) { return json_answer(kChatAnswer); });
  struct Case {
    std::string path;
    std::string body;
    std::string sent;  // empty: the body as the agent sent it
  } cases[] = {
      {"/v1/chat/completions", R"({"stream":true,"stream_options":{"include_usage":false},"m":1})",
       R"({"stream":true,"stream_options":{"include_usage":true},"m":1})"},
      {"/v1/chat/completions", R"({"stream":true,"m":1})",
       R"({"stream":true,"m":1,"stream_options":{"include_usage":true}})"},
      {"/v1/chat/completions", R"({"stream":true,"stream_options":null})", ""},
      {"/v1/chat/completions", R"({"stream":false})", ""},
      {"/v1/chat/completions", R"({"stream":"true"})", ""},
      {"/v1/chat/completions", R"({"stream": true, "stream_options": {"include_usage": true}})",
       ""},
      {"/v1/chat/completions", "not json", ""},
      {"/v1/messages", R"({"stream":true})", ""},
  };
  for (const Case& c : cases) {
    const size_t before = upstream().requests().size();
    ClientAnswer answer = http_call(port(), post(c.path, c.body));
    EXPECT_EQ(answer.status, 200u) << c.body;
    const auto requests = upstream().requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().body, c.sent.empty() ? c.body : c.sent) << c.path << " " << c.body;
  }
}

TEST_F(ProxyTest, AChangedRequestRefusedWith400IsSentAgainAsTheAgentSentIt) {
  start([](const RecordedRequest& r) {
    if (r.body.find("include_usage") != std::string::npos) {
      return json_answer(R"({"error":{"message":"unknown field stream_options"}})", 400);
    }
    return json_answer(kChatAnswer);
  });
  const std::string body = R"({"model":"gpt-test", "stream":true})";
  ClientAnswer answer = http_call(port(), post("/v1/chat/completions", body));
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body, kChatAnswer);
  const auto requests = upstream().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].body, body);
  EXPECT_EQ(requests[1].body, body) << "byte for byte as sent";
  const auto calls = recorded_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].status, 200);
  EXPECT_EQ(calls[0].input_tokens, 100);
}

TEST_F(ProxyTest, TheFirst400StandsWhenTheSecondSendGetsNoAnswer) {
  start([](const RecordedRequest& r) {
    if (r.body.find("include_usage") != std::string::npos)
      return json_answer(R"({"error":"bad"})", 400);
    ScriptedAnswer dropped;
    dropped.drop = true;
    return dropped;
  });
  ClientAnswer answer = http_call(port(), post("/v1/chat/completions", R"({"stream":true})"));
  EXPECT_EQ(answer.status, 400u);
  EXPECT_EQ(answer.body, R"({"error":"bad"})");
  // The second send goes over the kept connection; one that dies unanswered is tried
  // once more on a fresh connection, always with the body as the agent sent it.
  const auto requests = upstream().requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_LE(requests.size(), 3u);
  for (size_t i = 1; i < requests.size(); ++i) EXPECT_EQ(requests[i].body, R"({"stream":true})");
  const auto calls = recorded_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].status, 400);
  EXPECT_FALSE(calls[0].observed);
  EXPECT_FALSE(calls[0].estimated);
}

TEST_F(ProxyTest, BodiesAboveTheCapAreRefusedWith413) {
  HttpServerOptions options;
  options.max_body_bytes = 1024 * 1024;
  start([](const RecordedRequest&) { return json_answer(kChatAnswer); }, options);

  // Declared too long: refused before the body is sent.
  {
    TestClient client(port());
    ClientRequest r = post("/v1/chat/completions", "");
    r.headers = {{"Content-Length", std::to_string(options.max_body_bytes + 1)},
                 {"Expect", "100-continue"}};
    r.method = "POST";
    client.send(r);
    ClientAnswer answer = client.read_head();
    EXPECT_EQ(answer.status, 413u);
  }
  // Sent chunked, so the size shows only while reading.
  {
    ClientRequest r = post("/v1/chat/completions", std::string(options.max_body_bytes + 10, 'x'));
    r.chunked = true;
    ClientAnswer answer = http_call(port(), r);
    EXPECT_EQ(answer.status, 413u);
  }
  // Exactly the cap passes.
  {
    ClientAnswer answer =
        http_call(port(), post("/v1/chat/completions", std::string(options.max_body_bytes, 'x')));
    EXPECT_EQ(answer.status, 200u);
  }
  EXPECT_EQ(upstream().requests().size(), 1u);
}

TEST_F(ProxyTest, TheDefaultCapIs64MiB) {
  start([](const RecordedRequest&) { return json_answer(kChatAnswer); });
  TestClient client(port());
  ClientRequest r;
  r.target = "/v1/chat/completions";
  r.headers = {{"Content-Length", std::to_string(64ull * 1024 * 1024 + 1)},
               {"Expect", "100-continue"}};
  client.send(r);
  EXPECT_EQ(client.read_head().status, 413u);
}

TEST_F(ProxyTest, AnIdleKeepAliveConnectionIsClosed) {
  HttpServerOptions options;
  options.idle_timeout = std::chrono::milliseconds(50);
  start([](const RecordedRequest&) { return json_answer(kChatAnswer); }, options);
  TestClient client(port());
  ClientRequest r;
  r.method = "GET";
  r.target = "/palimar/health";
  client.send(r);
  ClientAnswer answer = client.read_head();
  client.read_to_end(answer);
  EXPECT_EQ(answer.status, 200u);
  EXPECT_TRUE(client.closed_by_server());
}

TEST_F(ProxyTest, KeepAliveConnectionsServeSeveralRequests) {
  start([](const RecordedRequest&) { return json_answer(kChatAnswer); });
  TestClient client(port());
  for (int i = 0; i < 3; ++i) {
    client.send(post("/v1/chat/completions", R"({"n":1})"));
    ClientAnswer answer = client.read_head();
    client.read_to_end(answer);
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.body, kChatAnswer);
  }
  EXPECT_EQ(recorded_calls().size(), 3u);
}

TEST_F(ProxyTest, TheReportEndpointChecksTheToken) {
  start([](const RecordedRequest&) { return json_answer("{}"); });
  const std::string token = report_token();
  const std::string body = R"({"project":"P","agent":"A","input_tokens":3,"output_tokens":4})";
  // The same length with a different last digit (the token is random, so pick one it lacks).
  const std::string near_miss = token.substr(0, 63) + (token.back() == '0' ? "1" : "0");
  struct Case {
    std::string target;
    HeaderList headers;
    unsigned status;
  } cases[] = {
      {"/palimar/report", {{"X-Palimar-Token", token}}, 200},
      {"/palimar/report?token=" + token, {}, 200},
      {"/palimar/report?a=1&token=" + token + "&token=wrong", {}, 200},
      {"/palimar/report?token", {}, 403},
      {"/palimar/report?token=" + token, {{"X-Palimar-Token", ""}}, 403},
      {"/palimar/report", {{"X-Palimar-Token", near_miss}}, 403},
      {"/palimar/report", {{"X-Palimar-Token", token + "0"}}, 403},
      {"/palimar/report", {}, 403},
  };
  size_t accepted = 0;
  for (const Case& c : cases) {
    ClientAnswer answer = http_call(port(), post(c.target, body, c.headers));
    EXPECT_EQ(answer.status, c.status) << c.target;
    if (c.status == 403) {
      EXPECT_EQ(answer.body, R"({"error":"missing or invalid report token"})");
    }
    if (c.status == 200) {
      EXPECT_EQ(answer.body, R"({"ok":true})");
      ++accepted;
    }
  }
  // A report that is not JSON is answered and not recorded.
  EXPECT_EQ(http_call(port(), post("/palimar/report", "nope", {{"X-Palimar-Token", token}})).status,
            200u);
  const auto calls = recorded_calls();
  ASSERT_EQ(calls.size(), accepted);
  EXPECT_EQ(calls[0].project, "P");
  EXPECT_EQ(calls[0].total_tokens, 7);
  EXPECT_TRUE(upstream().requests().empty());
}

TEST_F(ProxyTest, RoutesAndTheirUpstreamPaths) {
  start([](const RecordedRequest&) { return json_answer(R"({"ok":1})"); });
  write_text(home_.data_dir() / "projects.json",
             R"([{"id":"proj-1","name":"My Project"},{"id":"","name":"Other One"}])");
  auto anthropic = std::make_unique<FakeUpstream>(
      [](const RecordedRequest&) { return json_answer(R"({"a":1})"); });
  HijackState state;
  state.enabled = true;
  state.updated_at = "x";
  state.entries.push_back({"f", "ANTHROPIC_BASE_URL", anthropic->origin() + "/api/anthropic/",
                           "inj", "anth-1", "rewrite"});
  ASSERT_TRUE(save_hijack_state(state).ok());
  config().gateway_openai_upstream = upstream().origin() + "//";
  apply_config();

  struct Case {
    std::string method;
    std::string target;
    unsigned status;
    std::string upstream_target;  // empty: not forwarded
    bool to_anthropic_fake = false;
    std::string answer_body = "";
    std::string upstream_method = "";  // empty: the agent's method
  } cases[] = {
      {"GET", "/palimar/health?x=1", 200, "", false, R"({"ok":true,"service":"palimar-gateway"})"},
      {"GET", "/palimar/health/", 404, "", false,
       R"({"error":"not found","path":"/palimar/health/"})"},
      {"GET", "/Palimar/health", 404, ""},
      {"POST", "/p/my-project", 404, "", false, R"({"error":"not found","path":"/p/my-project"})"},
      {"POST", "/p/my-project/", 404, "", false, R"({"error":"not found","path":"/"})"},
      {"POST", "/p/my-project/p/x/v1/chat", 404, "", false,
       R"({"error":"not found","path":"/p/x/v1/chat"})"},
      {"POST", "/p/my-project/palimar/health", 404, ""},
      {"GET", "/v1/models?limit=5", 200, "/v1/models"},
      {"GET", "/v1", 200, "/v1"},
      {"GET", "/v1beta/models", 200, "/v1beta/models"},
      {"POST", "/chat/completions", 200, "/chat/completions"},
      {"POST", "/p/unknown/v1/chat/completions", 200, "/v1/chat/completions"},
      {"POST", "/p/other-one/v1/messages", 200, "/v1/messages"},
      {"POST", "/p/proj-1/u/anth-1/api/anthropic/v1/messages", 200, "/api/anthropic/v1/messages",
       true},
      {"POST", "/u/nope/v1/messages", 404, "", false,
       R"({"error":"not found","path":"/u/nope/v1/messages"})"},
      {"PUT", "/v1/files/1", 200, "/v1/files/1"},
      {"DELETE", "/v1/files/1", 200, "/v1/files/1"},
      // Every other method is a call.
      {"PATCH", "/v1/files", 200, "/v1/files", false, "", "POST"},
      {"OPTIONS", "/v1/models", 200, "/v1/models", false, "", "POST"},
      {"HEAD", "/v1/models", 200, "/v1/models", false, "", "POST"},
      {"PROPFIND", "/v1/models", 200, "/v1/models", false, "", "POST"},
  };
  for (const Case& c : cases) {
    const size_t before = upstream().requests().size();
    const size_t before_a = anthropic->requests().size();
    ClientRequest r =
        post(c.target, c.method == "POST" ? "{}" : "", {{"X-Palimar-Project", "Header Project"}});
    r.method = c.method;
    ClientAnswer answer;
    if (c.method == "HEAD") {
      TestClient client(port());
      client.send(r);
      answer = client.read_head();
    } else {
      answer = http_call(port(), r);
    }
    EXPECT_EQ(answer.status, c.status) << c.target;
    if (!c.answer_body.empty()) {
      EXPECT_EQ(answer.body, c.answer_body) << c.target;
    }
    FakeUpstream& reached = c.to_anthropic_fake ? *anthropic : upstream();
    const size_t reached_before = c.to_anthropic_fake ? before_a : before;
    if (c.upstream_target.empty()) {
      EXPECT_EQ(upstream().requests().size(), before) << c.target;
      EXPECT_EQ(anthropic->requests().size(), before_a) << c.target;
    } else {
      const auto requests = reached.requests();
      ASSERT_EQ(requests.size(), reached_before + 1) << c.target;
      EXPECT_EQ(requests.back().target, c.upstream_target);
      EXPECT_EQ(requests.back().method, c.upstream_method.empty() ? c.method : c.upstream_method)
          << c.method << " " << c.target;
    }
  }
  const auto calls = recorded_calls();
  std::vector<std::string> projects;
  for (const auto& c : calls) projects.push_back(c.project);
  // Records are written after each answer is out, so two calls that end close together may
  // be recorded in either order: which calls were recorded is what counts.
  std::vector<std::string> expected = {
      "Header Project", "Header Project", "Header Project", "Header Project", "未归属",
      "Other One",      "My Project",     "Header Project", "Header Project", "Header Project",
      "Header Project", "Header Project", "Header Project"};
  std::sort(projects.begin(), projects.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(projects, expected);
}

TEST_F(ProxyTest, OnlyTheContentTypeIsRelayedAndTheRequestIdIsTheFirstUsableOne) {
  start([](const RecordedRequest& r) {
    ScriptedAnswer a = json_answer(kChatAnswer, 201);
    if (r.target == "/v1/plain") a.content_type.reset();
    a.headers = {{"x-request-id", ""}, {"request-id", "req-42"}, {"x-ratelimit-remaining", "9"}};
    return a;
  });
  ClientAnswer answer = http_call(port(), post("/v1/plain", "{}"));
  EXPECT_EQ(answer.status, 201u);
  EXPECT_EQ(answer.header("content-type"), "application/json");
  EXPECT_EQ(answer.header("x-ratelimit-remaining"), std::nullopt);
  EXPECT_EQ(answer.header("request-id"), std::nullopt);
  const auto calls = recorded_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].provider_request_id, "req-42");
  EXPECT_EQ(calls[0].status, 201);
}

TEST_F(ProxyTest, AHeadRequestGetsNoBody) {
  start([](const RecordedRequest&) { return json_answer(kChatAnswer); });
  ClientRequest r;
  r.method = "HEAD";
  r.target = "/v1/models";
  TestClient client(port());
  client.send(r);
  ClientAnswer answer = client.read_head();
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(upstream().requests().at(0).method, "POST");
  // The next request on the same connection is read correctly: nothing was left behind.
  client.send(post("/v1/chat/completions", "{}"));
  ClientAnswer next = client.read_head();
  client.read_to_end(next);
  EXPECT_EQ(next.body, kChatAnswer);
}

TEST_F(ProxyTest, AnAnswerAbove20MiBReachesTheAgentWholeAndOnlyItsHeadIsCaptured) {
  const size_t total = 25 * 1024 * 1024;
  // Usage sits at the very end, beyond the captured part.
  std::string body = R"({"model":"big","pad":")" + std::string(total, 'p') +
                     R"(","usage":{"prompt_tokens":1,"completion_tokens":2}})";
  start([&](const RecordedRequest&) {
    ScriptedAnswer a;
    for (size_t pos = 0; pos < body.size(); pos += 1 << 20)
      a.chunks.push_back({body.substr(pos, 1 << 20), nullptr, nullptr});
    return a;
  });
  ClientAnswer answer = http_call(port(), post("/v1/chat/completions", "{}"));
  EXPECT_EQ(answer.body.size(), body.size());
  EXPECT_TRUE(answer.body == body);
  const auto calls = recorded_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].estimated) << "the cut copy holds no readable usage";
  EXPECT_EQ(calls[0].model, "unknown");
}

TEST_F(ProxyTest, AnAgentThatLeavesMidStreamIsNotRecorded) {
  auto left = std::make_shared<Gate>();
  auto handled = std::make_shared<Gate>();
  HttpServerOptions options;
  options.on_request_done = [handled] { handled->open(); };
  start(
      [&](const RecordedRequest&) {
        ScriptedAnswer a;
        a.content_type = "text/event-stream";
        a.chunks.push_back({"data: {\"n\":1}\n\n", nullptr, nullptr});
        a.chunks.push_back(
            {"data: {\"usage\":{\"input_tokens\":1,\"output_tokens\":1}}\n\n", left, nullptr});
        return a;
      },
      options);
  TestClient client(port());
  client.send(post("/v1/chat/completions", "{}"));
  ClientAnswer answer = client.read_head();
  ASSERT_TRUE(client.read_until(answer, "\"n\":1"));
  client.close();
  left->open();
  ASSERT_TRUE(handled->wait());
  EXPECT_TRUE(recorded_calls().empty());
}

TEST_F(ProxyTest, AnUpstreamThatBreaksOffMidBodyEndsTheRelayUnrecorded) {
  start([](const RecordedRequest&) {
    ScriptedAnswer a;
    a.content_type = "text/event-stream";
    a.chunks.push_back({"data: {\"n\":1}\n\n", nullptr, nullptr});
    a.cut_off = true;
    return a;
  });
  ClientAnswer answer = http_call(port(), post("/v1/chat/completions", "{}"));
  EXPECT_EQ(answer.status, 200u);
  EXPECT_FALSE(answer.complete) << "the agent must not see a finished answer";
  EXPECT_TRUE(recorded_calls().empty());
}

TEST_F(ProxyTest, AnUnreachableUpstreamAnswers502) {
  start([](const RecordedRequest&) { return json_answer("{}"); });
  config().gateway_openai_upstream = "http://127.0.0.1:1";
  apply_config();
  ClientAnswer answer = http_call(port(), post("/v1/chat/completions", "{}"));
  EXPECT_EQ(answer.status, 502u);
  const Json body = parse(answer.body);
  EXPECT_TRUE(body["error"].get<std::string>().starts_with("upstream failed: "));
  config().gateway_openai_upstream = "";
  apply_config();
  EXPECT_EQ(http_call(port(), post("/v1/chat/completions", "{}")).status, 502u);
  EXPECT_TRUE(recorded_calls().empty());
}

}  // namespace
}  // namespace palimar::gateway::testing

namespace palimar::gateway::testing {
namespace {}  // namespace
}  // namespace palimar::gateway::testing
