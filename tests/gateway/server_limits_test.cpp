// What one hostile or unlucky connection may do to the gateway: oversized heads in both
// directions, more connections than it takes, and threads that cannot be started. The
// process and every other connection must go on.

#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "gateway_fixture.h"

namespace palimar::gateway::testing {
namespace {

ClientRequest health_request() {
  ClientRequest r;
  r.method = "GET";
  r.target = "/palimar/health";
  return r;
}

class ServerLimitsTest : public GatewayFixture {};

TEST_F(ServerLimitsTest, OversizedRequestHeadsAreAnswered431WhileOtherCallsGoOn) {
  auto rest_may_go = std::make_shared<Gate>();
  start([&](const RecordedRequest&) {
    ScriptedAnswer a;
    a.content_type = "text/event-stream";
    a.chunks.push_back({"data: {\"n\":1}\n\n", nullptr, nullptr});
    a.chunks.push_back({"data: {\"n\":2}\n\n", rest_may_go, nullptr});
    return a;
  });
  // A stream in flight on another connection the whole time.
  TestClient streaming(port());
  streaming.send(post("/v1/chat/completions", "{}"));
  ClientAnswer stream = streaming.read_head();
  ASSERT_TRUE(streaming.read_until(stream, "\"n\":1"));

  struct Case {
    const char* what;
    HeaderList headers;
  } cases[] = {
      {"one value of 65 600 bytes", {{"X-Big", std::string(65600, 'v')}}},
      {"a name of 65 600 bytes", {{std::string(65600, 'n'), "v"}}},
      {"a head above 1 MiB",
       HeaderList(20, std::pair<std::string, std::string>("X-Pad", std::string(60000, 'p')))},
  };
  for (const Case& c : cases) {
    std::string request = "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [n, v] : c.headers) request += n + ": " + v + "\r\n";
    request += "Content-Length: 2\r\n\r\n{}";
    TestClient client(port());
    client.send_raw(request);
    ClientAnswer answer = client.read_head();
    if (!answer.complete) client.read_to_end(answer);
    EXPECT_EQ(answer.status, 431u) << c.what;
    EXPECT_EQ(answer.body, R"({"error":"request header too large"})") << c.what;
    EXPECT_EQ(http_call(port(), health_request()).status, 200u) << c.what;
  }
  rest_may_go->open();
  streaming.read_to_end(stream);
  EXPECT_TRUE(stream.complete);
  EXPECT_NE(stream.body.find("\"n\":2"), std::string::npos);
  EXPECT_EQ(upstream().requests().size(), 1u) << "no refused request went upstream";
}

TEST_F(ServerLimitsTest, AnOversizedUpstreamHeadIsTheUpstreamsFailure) {
  auto raw_answer = [](const HeaderList& headers) {
    std::string head = "HTTP/1.1 200 OK\r\n";
    for (const auto& [n, v] : headers) head += n + ": " + v + "\r\n";
    return head + "Content-Length: 2\r\nConnection: close\r\n\r\n{}";
  };
  struct Case {
    const char* what;
    std::string answer;
  } cases[] = {
      {"a header of 70 000 bytes",
       raw_answer({{"Content-Type", "application/json"}, {"X-Pad", std::string(70000, 'p')}})},
      {"a content type of 70 000 bytes",
       raw_answer({{"Content-Type", "text/" + std::string(70000, 'x')}})},
      {"a head above 1 MiB", raw_answer(HeaderList(20, std::pair<std::string, std::string>(
                                                           "X-Pad", std::string(60000, 'p'))))},
  };
  size_t next = 0;
  start([&](const RecordedRequest&) {
    ScriptedAnswer a;
    a.raw = cases[next].answer;
    return a;
  });
  for (; next < std::size(cases); ++next) {
    const Case& c = cases[next];
    ClientAnswer answer = http_call(port(), post("/v1/chat/completions", "{}"));
    EXPECT_EQ(answer.status, 502u) << c.what;
    EXPECT_TRUE(answer.body.starts_with(R"({"error":"upstream failed: )")) << answer.body;
    EXPECT_EQ(http_call(port(), health_request()).status, 200u) << c.what;
  }
  EXPECT_TRUE(recorded_calls().empty());
}

TEST_F(ServerLimitsTest, AConnectionBeyondTheCapIsRefusedAndTheOpenOnesAreServed) {
  HttpServerOptions options;
  options.max_connections = 8;
  start([](const RecordedRequest&) { return json_answer("{}"); }, options);
  std::vector<std::unique_ptr<TestClient>> open;
  for (int i = 0; i < 8; ++i) open.push_back(std::make_unique<TestClient>(port()));
  // Each is known to the server once it has answered on it.
  for (auto& client : open) {
    client->send(health_request());
    ClientAnswer a = client->read_head();
    client->read_to_end(a);
    ASSERT_EQ(a.status, 200u);
  }
  ClientAnswer refused = http_call(port(), health_request());
  EXPECT_EQ(refused.status, 503u);
  EXPECT_EQ(refused.body, R"({"error":"gateway busy"})");
  // The connections it holds still work.
  open[3]->send(health_request());
  ClientAnswer again = open[3]->read_head();
  open[3]->read_to_end(again);
  EXPECT_EQ(again.status, 200u);
}

// ---- a low per-user task limit, in a child process of its own ----

// The child reports what went wrong through its exit code.
enum ChildResult : int {
  kOk = 0,
  kSetupFailed = 10,
  kNotRefused = 11,
  kHealthFailed = 12,
  kCrashedConnection = 13,
  kIdleRefused = 14,
  kNotApplicable = 15,
};

bool set_task_limit(rlim_t soft, rlim_t hard) {
  const rlimit limit{soft, hard};
  return ::setrlimit(RLIMIT_NPROC, &limit) == 0;
}

int run_under_task_limit() {
  // Root is not held to the limit, and another user's count moves with whatever else it
  // runs: the child becomes a user of its own, with this process as its only task.
  if (::geteuid() != 0) return kNotApplicable;
  const uid_t uid = static_cast<uid_t>(200000 + ::getpid() % 100000);
  if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) return kSetupFailed;
  const rlim_t base = 1;

  HttpServerOptions options;
  options.io_timeout = std::chrono::milliseconds(200);
  options.max_workers = 64;
  auto listened = HttpServer::listen(0, options);
  if (!listened) return kSetupFailed;
  std::shared_ptr<HttpServer> server = *listened;
  // The accept thread is the last one that may start.
  if (!set_task_limit(base + 1, base + 64)) return kSetupFailed;
  std::thread accept([server] { server->run_accept_loop(); });
  const uint16_t port = server->port();

  try {
    // No worker can start: the request is refused, the process lives.
    if (http_call(port, health_request()).status != 503) return kNotRefused;

    // Idle connections hold no thread.
    std::vector<std::unique_ptr<TestClient>> idle;
    for (int i = 0; i < 200; ++i) idle.push_back(std::make_unique<TestClient>(port));

    // Room for one worker: requests that hold it (a body that never comes) and more
    // requests behind them wait for it instead of failing to start threads.
    if (!set_task_limit(base + 2, base + 64)) return kSetupFailed;
    std::vector<std::unique_ptr<TestClient>> slow;
    for (int i = 0; i < 5; ++i) {
      auto c = std::make_unique<TestClient>(port);
      ClientRequest r = post("/v1/chat/completions", "");
      r.headers = {{"Content-Length", "100"}};
      c->send(r);
      slow.push_back(std::move(c));
    }
    if (http_call(port, health_request()).status != 200) return kHealthFailed;
    // An idle connection made before any of it is still served.
    idle[100]->send(health_request());
    ClientAnswer a = idle[100]->read_head();
    if (a.status != 200) return kIdleRefused;
  } catch (const std::exception&) {
    return kCrashedConnection;
  }
  server->unblock();
  accept.join();
  return kOk;
}

TEST(GatewayUnderATaskLimit, ThreadsThatCannotStartRefuseConnectionsAndNeverEndTheProcess) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int code = kSetupFailed;
    try {
      code = run_under_task_limit();
    } catch (...) {
    }
    ::_exit(code);
  }
  // The child's own waits are bounded; this limit only keeps a broken child from hanging.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  ASSERT_GE(pidfd, 0);
  pollfd p{pidfd, POLLIN, 0};
  const bool ended = ::poll(&p, 1, 60000) == 1;
  ::close(pidfd);
  if (!ended) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(ended) << "the child did not finish";
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == kNotApplicable)
    GTEST_SKIP() << "only root can give the child a user of its own, held to the limit alone";
  EXPECT_EQ(WEXITSTATUS(status), kOk);
}

}  // namespace
}  // namespace palimar::gateway::testing
