#include "companion/relay_forward.h"

#include "common/ascii_case.h"
#include "common/base64.h"
#include "common/json.h"
#include "companion/server.h"
#include "net/http_client.h"
#include "store/config.h"

namespace palimar::companion {
namespace {

bool is_token_char(unsigned char c) {
  static constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  return common::is_ascii_alnum(static_cast<char>(c)) ||
         kExtra.find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view t) {
  if (t.empty()) return false;
  for (unsigned char c : t)
    if (!is_token_char(c)) return false;
  return true;
}

// The request target goes onto the request line as it is: no control bytes, blanks or
// bytes outside ASCII, which could change what the line says.
bool is_clean_target(std::string_view path) {
  for (unsigned char c : path)
    if (c <= 0x20 || c >= 0x7f) return false;
  return true;
}

bool is_clean_value(std::string_view v) {
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

bool visible_ascii(std::string_view v) {
  for (unsigned char c : v)
    if (!(c == '\t' || (c >= 0x20 && c < 0x7f))) return false;
  return true;
}

std::string answer(const std::string& id, int status, const OrderedJson& headers,
                   const std::string& body) {
  OrderedJson a;
  a["body"] = body;
  a["headers"] = headers;
  a["id"] = id;
  a["status"] = status;
  return common::dump_json(a);
}

std::string failed(const std::string& id, std::string_view why) {
  return answer(id, 502, OrderedJson::object(), common::base64_encode(why));
}

}  // namespace

std::optional<std::string> handle_relay_frame(const CompanionServer& server,
                                              std::string_view text) {
  auto parsed = common::parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& m = *parsed;
  auto id_it = m.find("id");
  auto path_it = m.find("path");
  if (id_it == m.end() || !id_it->is_string()) return std::nullopt;
  const std::string id = id_it->get<std::string>();
  std::string method = "GET";
  if (auto it = m.find("method");
      it != m.end() && it->is_string() && is_token(it->get<std::string>()))
    method = it->get<std::string>();
  if (path_it == m.end() || !path_it->is_string()) return std::nullopt;
  const std::string path = path_it->get<std::string>();
  if (!path.starts_with("/companion/")) return answer(id, 403, OrderedJson::object(), "");
  // Only while the companion itself serves: a relay must not reach whatever else may
  // have taken its old port.
  if (!server.running()) return failed(id, "companion server is not running");
  if (!is_clean_target(path)) return failed(id, "invalid request path");
  std::string body;
  if (auto it = m.find("body"); it != m.end() && it->is_string())
    if (auto decoded = common::base64_decode(it->get<std::string>())) body = std::move(*decoded);

  net::HttpRequest request;
  request.method = method;
  uint16_t port = server.port();
  if (port == 0) port = store::load_config().companion_port;
  request.url = "http://127.0.0.1:" + std::to_string(port) + path;
  if (auto it = m.find("headers"); it != m.end() && it->is_object()) {
    for (const auto& [name, value] : it->items()) {
      if (!value.is_string()) continue;
      const std::string lower = common::to_lower_ascii(name);
      if (lower.size() < 5 || !lower.starts_with("x-pm-")) continue;
      const std::string v = value.get<std::string>();
      if (!is_token(name) || !is_clean_value(v)) return failed(id, "invalid header: " + name);
      request.headers.emplace_back(name, v);
    }
  }
  request.body = std::move(body);

  net::HttpClientOptions options;
  options.plain_http = net::PlainHttp::kLoopback;
  options.no_proxy = true;
  options.total_timeout = std::chrono::seconds(30);
  options.head_timeout = std::chrono::seconds(30);
  options.idle_timeout = std::chrono::seconds(30);
  auto response = net::http_fetch(options, request);
  if (!response) return failed(id, response.error());
  OrderedJson headers = OrderedJson::object();
  for (const char* name : {"content-type", "x-pm-res-enc", "x-pm-res-nonce"})
    if (auto v = response->header(name); v && visible_ascii(*v)) headers[name] = std::string(*v);
  return answer(id, response->status, headers, common::base64_encode(response->body));
}

}  // namespace palimar::companion
