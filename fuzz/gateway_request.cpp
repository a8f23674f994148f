// A request arriving at the gateway: the bytes go through the HTTP parser with the
// server's own limits, and a complete request through the request handler (prefixes,
// attribution headers, the rewrite of the body that asks for usage, forwarding). The
// upstreams point at a loopback port that refuses connections, so nothing leaves the
// machine. The handler must answer every request exactly once.
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gateway/http_server.h"
#include "gateway/request_handler.h"
#include "support/fuzz_home.h"

using namespace palimar;
namespace http = boost::beast::http;

namespace {

class Recorder : public gateway::ResponseWriter {
 public:
  bool start(uint16_t status, std::string_view, std::optional<size_t>) override {
    if (status < 100 || status > 599) std::abort();
    ++starts;
    return true;
  }
  bool write(std::string_view) override { return true; }
  bool finish() override { return true; }
  int starts = 0;
};

// A bound TCP socket that never listens: connecting to it is refused at once.
uint16_t refusing_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    std::abort();
  return ntohs(addr.sin_port);  // the socket stays open for the life of the process
}

// Made on first use, once the fuzz home is in place: it reads that home's files.
gateway::GatewayRequestHandler& handler() {
  static gateway::GatewayRequestHandler made;
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const fuzz::FuzzHome& home = fuzz::fuzz_home();
  const std::string upstream = "http://127.0.0.1:" + std::to_string(refusing_port());
  home.write(".ostrand/config.json",
             R"({"autoAllowMaxLines":30,"autoAllowMaxFiles":3,"splitAboveLines":150,)"
             R"("splitAboveFiles":10,"maxCommitsPerHour":6,"blockPush":true,)"
             R"("gatewayOpenaiUpstream":")" +
                 upstream + R"(","gatewayAnthropicUpstream":")" + upstream + R"("})");
  home.write(
      ".ostrand/projects.json",
      R"([{"id":"p1","name":"Shop App","path":"/home/ann/shop","addedAt":"2026-01-02T03:04:05+08:00"}])");
  gateway::UpstreamClientOptions options;
  options.head_timeout = std::chrono::milliseconds(2000);
  options.idle_timeout = std::chrono::milliseconds(2000);
  handler().set_upstream_client_options(options);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const gateway::HttpServerOptions limits;
  http::request_parser<http::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(limits.max_header_bytes));
  parser.body_limit(limits.max_body_bytes);
  parser.eager(true);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  if (ec || !parser.is_done()) return 0;

  http::request<http::string_body> req = parser.release();
  gateway::GatewayRequest request;
  request.method = std::string(req.method_string());
  request.target = std::string(req.target());
  for (const auto& field : req)
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  request.body = std::move(req.body());

  Recorder writer;
  (void)handler().handle(std::move(request), writer);
  if (writer.starts != 1) std::abort();
  return 0;
}
