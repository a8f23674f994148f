// A request arriving at the companion server: the bytes go through the HTTP parser, then
// through the checks that run on the head alone (headers, time stamp, device lookup) and
// the routing of a signed request with a body the phone sent. The device store holds one
// device without a readable secret, so every path ends in a refusal.
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "companion/auth.h"
#include "companion/companion.h"
#include "support/fuzz_home.h"

using namespace palimar;
namespace http = boost::beast::http;

namespace {
companion::Companion& fuzzed() {
  static companion::Companion c;
  return c;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const fuzz::FuzzHome& home = fuzz::fuzz_home();
  home.write(".ostrand/companion.json",
             R"({"devices":[{"id":"0123456789abcdef","secret":"","expiresAt":9007199254740991}]})");
  // No session bus: the secret lookup fails at once instead of waiting for a keyring.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/palimar-fuzz-bus", 1);
  (void)fuzzed();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  http::request_parser<http::string_body> parser;
  parser.header_limit(64 * 1024);
  parser.body_limit(1 << 20);
  parser.eager(true);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  if (ec || !parser.is_done()) return 0;
  http::request<http::string_body> req = parser.release();
  net::IncomingRequest request;
  request.method = std::string(req.method_string());
  request.target = std::string(req.target());
  request.peer = "192.168.1.2";
  for (const auto& field : req)
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  const std::string path = request.target.substr(0, request.target.find('?'));
  auto head = companion::check_request_head(fuzzed(), request, path);
  if (auto* checked = std::get_if<companion::HeadCheck>(&head)) {
    // Only reachable with a secret; kept so that a future store with one is covered.
    (void)companion::check_request_body(fuzzed(), request, path, *checked, req.body());
  } else if (std::get<companion::AuthRefusal>(head).status != 401) {
    std::abort();
  }
  // The limiter must never grow past its bound on its own refusals.
  (void)fuzzed().limiter().check(request.peer);
  return 0;
}
