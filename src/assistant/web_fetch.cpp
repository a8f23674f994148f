#include "assistant/web_fetch.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstring>

#include "assistant/chat_client.h"
#include "assistant/tools.h"
#include "common/text.h"
#include "net/http_client.h"

namespace palimar::assistant {
namespace {

constexpr size_t kKeepBytes = size_t{1} << 20;
constexpr size_t kTextChars = 200000;

bool v4_public(const unsigned char b[4]) {
  if (b[0] == 0 || b[0] == 10 || b[0] == 127) return false;
  if (b[0] == 100 && (b[1] & 0xC0) == 64) return false;  // 100.64.0.0/10
  if (b[0] == 169 && b[1] == 254) return false;
  if (b[0] == 172 && (b[1] & 0xF0) == 16) return false;
  if (b[0] == 192 && b[1] == 168) return false;
  if (b[0] == 192 && b[1] == 0 && (b[2] == 0 || b[2] == 2)) return false;  // IETF, TEST-NET-1
  if (b[0] == 192 && b[1] == 88 && b[2] == 99) return false;               // 6to4 relays
  if (b[0] == 198 && (b[1] & 0xFE) == 18) return false;                    // 198.18.0.0/15
  if (b[0] == 198 && b[1] == 51 && b[2] == 100) return false;              // TEST-NET-2
  if (b[0] == 203 && b[1] == 0 && b[2] == 113) return false;               // TEST-NET-3
  if (b[0] >= 224) return false;  // multicast, reserved, broadcast
  return true;
}

bool v6_public(const unsigned char b[16]) {
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  static const unsigned char kZero[16] = {0};
  if (std::memcmp(b, kMapped, 12) == 0) return v4_public(b + 12);
  if (std::memcmp(b, kZero, 12) == 0) return false;         // ::, ::1, IPv4-compatible
  if (b[0] == 0xfe && (b[1] & 0xC0) == 0x80) return false;  // fe80::/10
  if ((b[0] & 0xFE) == 0xfc) return false;                  // fc00::/7
  if (b[0] == 0xff) return false;                           // multicast
  // 64:ff9b::/96 and 64:ff9b:1::/48 (NAT64): an IPv4 address in disguise.
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b) return false;
  if (b[0] == 0x01 && b[1] == 0x00 && std::memcmp(b + 2, kZero, 6) == 0) return false;  // 100::/64
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] < 0x02) return false;  // 2001::/23, Teredo among them
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return false;  // 2001:db8::/32
  if (b[0] == 0x20 && b[1] == 0x02) return false;                                  // 6to4
  if (b[0] == 0x3f && b[1] == 0xff && (b[2] & 0xF0) == 0) return false;            // 3fff::/20
  return true;
}

// Whether the address is one of this machine's own (any interface, up or not), which
// reaches the services listening here whatever range it lies in.
bool is_own_address(const unsigned char* bytes, int family) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool own = false;
  for (ifaddrs* a = list; a && !own; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != family) continue;
    if (family == AF_INET) {
      own = std::memcmp(&reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, bytes, 4) == 0;
    } else {
      own = std::memcmp(&reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr, bytes, 16) == 0;
    }
  }
  ::freeifaddrs(list);
  return own;
}

bool scheme_is(std::string_view url, std::string_view scheme) {
  return url.size() > scheme.size() && common::to_lower(url.substr(0, scheme.size())) == scheme;
}

// Keeps the first bytes of the body and stops the transfer past them.
class CappedSink final : public net::HttpSink {
 public:
  bool on_head(const net::HttpHead& head) override {
    status = head.status;
    return true;
  }
  bool on_body(std::string_view bytes) override {
    const size_t room = kKeepBytes - body.size();
    body.append(bytes.substr(0, room));
    return body.size() < kKeepBytes;
  }
  uint16_t status = 0;
  std::string body;
};

}  // namespace

bool is_public_address(std::string_view numeric, bool allow_loopback) {
  const std::string text(numeric);
  unsigned char b[16];
  if (::inet_pton(AF_INET, text.c_str(), b) == 1) {
    if (allow_loopback && b[0] == 127 && b[1] == 0 && b[2] == 0 && b[3] == 1) return true;
    return v4_public(b) && !is_own_address(b, AF_INET);
  }
  if (::inet_pton(AF_INET6, text.c_str(), b) != 1) return false;
  static const unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (allow_loopback && std::memcmp(b, kLoopback, 16) == 0) return true;
  if (!v6_public(b)) return false;
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(b, kMapped, 12) == 0) return !is_own_address(b + 12, AF_INET);
  return !is_own_address(b, AF_INET6);
}

Result<std::string> fetch_url_text(std::string_view url_in, const FetchReach& reach,
                                   bool https_only) {
  const std::string url(common::trim(url_in));
  // The scheme is case-insensitive, as in every URL.
  const bool https = scheme_is(url, "https://");
  if (!https && !scheme_is(url, "http://")) return make_error("只允许 http/https URL");
  if (https_only && !https) return make_error("只允许 https URL");
  net::HttpClientOptions o;
  o.total_timeout = std::chrono::seconds(30);
  o.head_timeout = std::chrono::seconds(30);
  o.idle_timeout = std::chrono::seconds(30);
  o.plain_http = https_only ? net::PlainHttp::kRefused : net::PlainHttp::kAnyHost;
  o.max_redirects = 5;
  // Every hop is held to the same scheme rule; the client checks the scheme itself.
  o.redirect_check = [https_only](std::string_view target) {
    return scheme_is(target, "https://") || (!https_only && scheme_is(target, "http://"));
  };
  o.address_check = [allow_loopback = reach.allow_loopback](std::string_view address) {
    return is_public_address(address, allow_loopback);
  };
  o.extra_trust_anchor_pem = reach.extra_trust_anchor_pem;
  net::HttpRequest request;
  request.url = url;
  request.headers.emplace_back("User-Agent", "Palimar-Assistant");
  CappedSink sink;
  net::HttpOutcome outcome;
  Status s = net::http_send(o, request, sink, outcome);
  if (!s && !outcome.aborted_by_sink) return make_error("下载失败：" + s.error());
  return common::truncate_code_points(common::lossy_utf8(sink.body), kTextChars);
}

}  // namespace palimar::assistant
