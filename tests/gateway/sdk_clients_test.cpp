// The official OpenAI and Anthropic clients (Node) calling through the gateway.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/json.h"
#include "gateway_fixture.h"

extern char** environ;

namespace palimar::gateway::testing {
namespace {

namespace fs = std::filesystem;

struct NodeRun {
  int exit_code = -1;
  std::string out;
};

NodeRun run_node(const fs::path& script, const std::string& gateway) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  ::setenv("PALIMAR_GATEWAY", gateway.c_str(), 1);
  std::string node = "node";
  std::string path = script.string();
  char* argv[] = {node.data(), path.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "node", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  NodeRun run;
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return run;
  }
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0)
    run.out.append(buf, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string sse(const std::vector<std::pair<std::string, std::string>>& events) {
  std::string out;
  for (const auto& [name, data] : events) {
    if (!name.empty()) out += "event: " + name + "\n";
    out += "data: " + data + "\n\n";
  }
  return out;
}

ScriptedAnswer answer_for(const RecordedRequest& r) {
  const Json body = common::parse_json(r.body).value();
  const bool stream = body.value("stream", false);
  ScriptedAnswer a;
  if (r.target == "/v1/chat/completions" && !stream) {
    a.body =
        R"({"id":"chatcmpl-1","object":"chat.completion","created":1,"model":"gpt-test-2025","choices":[{"index":0,"message":{"role":"assistant","content":"hello"},"finish_reason":"stop"}],"usage":{"prompt_tokens":12,"completion_tokens":3,"total_tokens":15}})";
    a.headers = {{"x-request-id", "req-chat"}};
  } else if (r.target == "/v1/chat/completions") {
    a.content_type = "text/event-stream";
    const std::string head =
        R"({"id":"c2","object":"chat.completion.chunk","created":1,"model":"gpt-test-2025","choices":)";
    a.chunks = {
        {sse({{"",
               head +
                   R"([{"index":0,"delta":{"role":"assistant","content":"hel"},"finish_reason":null}],"usage":null})"}}),
         nullptr, nullptr},
        {sse({{"",
               head +
                   R"([{"index":0,"delta":{"content":"lo"},"finish_reason":"stop"}],"usage":null})"}}),
         nullptr, nullptr},
        {sse({{"",
               head +
                   R"([],"usage":{"prompt_tokens":20,"completion_tokens":2,"total_tokens":22}})"},
              {"", "[DONE]"}}),
         nullptr, nullptr},
    };
  } else if (r.target == "/v1/messages" && !stream) {
    a.body =
        R"({"id":"msg_1","type":"message","role":"assistant","model":"claude-test-2025","content":[{"type":"text","text":"hello"}],"stop_reason":"end_turn","stop_sequence":null,"usage":{"input_tokens":9,"output_tokens":4,"cache_read_input_tokens":100,"cache_creation_input_tokens":7}})";
  } else {
    a.content_type = "text/event-stream";
    a.chunks = {
        {sse({{"message_start",
               R"({"type":"message_start","message":{"id":"msg_2","type":"message","role":"assistant","model":"claude-test-2025","content":[],"stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":30,"output_tokens":1,"cache_read_input_tokens":5}}})"},
              {"content_block_start",
               R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"}}),
         nullptr, nullptr},
        {sse({{"content_block_delta",
               R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"hel"}})"}}),
         nullptr, nullptr},
        {sse({{"content_block_delta",
               R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"lo"}})"},
              {"content_block_stop", R"({"type":"content_block_stop","index":0})"},
              {"message_delta",
               R"({"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null},"usage":{"output_tokens":8}})"},
              {"message_stop", R"({"type":"message_stop"})"}}),
         nullptr, nullptr},
    };
  }
  return a;
}

class SdkClientsTest : public GatewayFixture {};

TEST_F(SdkClientsTest, OpenAiAndAnthropicClientsStreamedAndNotAreRelayedAndRecorded) {
  // The clients live beside this suite's sources.
  const char* source = std::getenv("PALIMAR_SOURCE_DIR");
  const fs::path dir = source ? fs::path(source) / "tests" / "sdk"
                              : fs::path(__FILE__).parent_path().parent_path() / "sdk";
  ASSERT_TRUE(fs::exists(dir / "node_modules" / "openai"))
      << "run scripts/deps.sh to install the test clients";
  start(answer_for);

  const NodeRun run =
      run_node(dir / "call_gateway.mjs", "http://127.0.0.1:" + std::to_string(port()));
  ASSERT_EQ(run.exit_code, 0) << run.out;
  const Json out = common::parse_json(run.out).value();
  EXPECT_EQ(out["chat"]["text"], "hello");
  EXPECT_EQ(out["chat"]["usage"]["prompt_tokens"], 12);
  EXPECT_EQ(out["chatStream"]["text"], "hello");
  EXPECT_EQ(out["chatStream"]["usage"]["prompt_tokens"], 20);
  EXPECT_EQ(out["message"]["text"], "hello");
  EXPECT_EQ(out["messageStream"]["text"], "hello");
  EXPECT_EQ(out["messageStream"]["usage"]["output_tokens"], 8);

  const auto requests = upstream().requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-test");
  // The key travels in whichever of the two forwarded headers the client uses.
  const std::string key =
      requests[2].header("x-api-key").value_or(requests[2].header("authorization").value_or(""));
  EXPECT_NE(key.find("sk-ant-test"), std::string::npos);
  EXPECT_TRUE(requests[2].header("anthropic-version").has_value());

  const auto calls = recorded_calls();
  ASSERT_EQ(calls.size(), 4u);
  struct Expect {
    const char* model;
    bool stream;
    int64_t in, out, cache_read, cache_write;
  } expected[] = {
      {"gpt-test-2025", false, 12, 3, 0, 0},
      {"gpt-test-2025", true, 20, 2, 0, 0},
      {"claude-test-2025", false, 9, 4, 100, 7},
      {"claude-test-2025", true, 30, 8, 5, 0},
  };
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].model, expected[i].model);
    EXPECT_EQ(calls[i].stream, expected[i].stream);
    EXPECT_EQ(calls[i].input_tokens, expected[i].in);
    EXPECT_EQ(calls[i].output_tokens, expected[i].out);
    EXPECT_EQ(calls[i].cache_read_tokens, expected[i].cache_read);
    EXPECT_EQ(calls[i].cache_write_tokens, expected[i].cache_write);
    EXPECT_EQ(calls[i].project, "SDK Project");
    EXPECT_TRUE(calls[i].observed);
    EXPECT_EQ(calls[i].status, 200);
  }
  EXPECT_EQ(calls[0].provider_request_id, "req-chat");
}

}  // namespace
}  // namespace palimar::gateway::testing
