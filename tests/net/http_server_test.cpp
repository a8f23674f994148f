#include "net/http_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/uihost_process.h"

namespace palimar::net {
namespace {

using namespace std::chrono_literals;

// Answers with what it saw: the peer, the path, the body's size and how it came.
class EchoHandler final : public HttpHandler {
 public:
  HttpBodyPlan plan_body(const IncomingRequest& head) override {
    ++planned;
    if (head.target == "/small") return {10, false};
    if (head.target == "/stream") return {4u << 20, true};
    return {};
  }
  bool handle(IncomingRequest& request, HttpBodyReader* body, HttpResponseWriter& writer) override {
    ++handled;
    if (request.target == "/hold") {
      std::unique_lock lock(mutex);
      ++holding;
      cv.notify_all();
      cv.wait(lock, [&] { return released; });
    }
    size_t size = request.body.size();
    int pieces = 0;
    std::string status = "end";
    if (body) {
      std::string piece;
      for (;;) {
        piece.clear();
        auto r = body->read(piece);
        if (r == HttpBodyReader::Read::kData) {
          size += piece.size();
          ++pieces;
          continue;
        }
        if (r == HttpBodyReader::Read::kTooLarge) status = "too large";
        if (r == HttpBodyReader::Read::kFailed) status = "failed";
        break;
      }
    }
    const std::string text = request.peer + " " + std::to_string(size) + " " + status + " " +
                             (pieces > 1 ? "pieces" : "whole");
    writer.add_header("x-test", "yes");
    EXPECT_FALSE(writer.add_header("x-bad", "a\r\nb"));
    return writer.start(200, "text/plain", text.size()) && writer.write_last(text);
  }

  std::atomic<int> planned{0}, handled{0};
  std::mutex mutex;
  std::condition_variable cv;
  int holding = 0;
  bool released = false;
};

struct Served {
  std::shared_ptr<EchoHandler> handler = std::make_shared<EchoHandler>();
  std::shared_ptr<HttpServer> server;
  std::thread loop;

  explicit Served(HttpServerOptions options = {}) {
    options.handler = handler;
    server = HttpServer::listen(0, options).value();
    loop = std::thread([s = server] { s->run_accept_loop(); });
  }
  ~Served() {
    {
      std::lock_guard lock(handler->mutex);
      handler->released = true;
    }
    handler->cv.notify_all();
    server->unblock();
    loop.join();
  }
  std::string exchange(const std::string& raw, int timeout_seconds = 10) {
    const int fd = palimar::testing::connect_loopback(server->port(), timeout_seconds);
    palimar::testing::send_all(fd, raw);
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
  }
};

std::string post(const std::string& target, const std::string& body) {
  return "POST " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(EmbeddedHttpServer, PeerHeadersAndPerRequestBodyLimits) {
  Served s;
  std::string answer = s.exchange(post("/any", "hello"));
  EXPECT_NE(answer.find("200 OK"), std::string::npos) << answer;
  EXPECT_NE(answer.find("x-test: yes\r\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("127.0.0.1 5 end whole"), std::string::npos) << answer;

  const int before = s.handler->handled;
  // A declared length above the path's limit is refused before the handler runs.
  answer = s.exchange(post("/small", std::string(11, 'x')));
  EXPECT_NE(answer.find("413"), std::string::npos) << answer;
  answer = s.exchange(
      "POST /small HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n"
      "6\r\nabcdef\r\n6\r\nghijkl\r\n0\r\n\r\n");
  EXPECT_NE(answer.find("413"), std::string::npos) << answer;
  EXPECT_EQ(s.handler->handled, before);
  answer = s.exchange(post("/small", std::string(10, 'x')));
  EXPECT_NE(answer.find("127.0.0.1 10 end"), std::string::npos) << answer;
}

TEST(EmbeddedHttpServer, StreamedBodiesArriveInPiecesAndStopAtTheLimit) {
  Served s;
  std::string answer = s.exchange(post("/stream", std::string(3u << 20, 'b')));
  EXPECT_NE(answer.find(std::to_string(3u << 20) + " end pieces"), std::string::npos) << answer;
  answer = s.exchange(
      "POST /stream HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: "
      "chunked\r\n\r\n" +
      [] {
        std::string chunks;
        for (int i = 0; i < 5; ++i) chunks += "100000\r\n" + std::string(1u << 20, 'c') + "\r\n";
        return chunks + "0\r\n\r\n";
      }());
  EXPECT_NE(answer.find("too large"), std::string::npos) << answer.substr(0, 200);
}

TEST(EmbeddedHttpServer, RequestsBeyondTheInFlightCapAreAnswered503AtOnce) {
  HttpServerOptions options;
  options.max_in_flight = 2;
  options.busy_body = R"({"error":"busy"})";
  Served s(options);
  std::vector<std::thread> held;
  std::vector<std::string> answers(2);
  for (int i = 0; i < 2; ++i)
    held.emplace_back([&, i] { answers[i] = s.exchange(post("/hold", "")); });
  {
    std::unique_lock lock(s.handler->mutex);
    ASSERT_TRUE(s.handler->cv.wait_for(lock, 10s, [&] { return s.handler->holding == 2; }));
  }
  const std::string busy = s.exchange(post("/any", std::string(1000, 'z')));
  EXPECT_NE(busy.find("503"), std::string::npos) << busy;
  EXPECT_NE(busy.find(R"({"error":"busy"})"), std::string::npos) << busy;
  {
    std::lock_guard lock(s.handler->mutex);
    s.handler->released = true;
  }
  s.handler->cv.notify_all();
  for (auto& t : held) t.join();
  for (const auto& a : answers) EXPECT_NE(a.find("200 OK"), std::string::npos) << a;
  EXPECT_NE(s.exchange(post("/any", "")).find("200 OK"), std::string::npos);
}

TEST(EmbeddedHttpServer, AHeadThatStallsIsDroppedAfterTheHeaderDeadline) {
  HttpServerOptions options;
  options.header_timeout = 300ms;
  Served s(options);
  const auto started = std::chrono::steady_clock::now();
  const std::string answer = s.exchange("POST /any HTTP/1.1\r\nHost: x\r\n", 20);
  EXPECT_EQ(answer, "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(s.handler->planned, 0);
}

}  // namespace
}  // namespace palimar::net
