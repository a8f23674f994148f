#include "assistant/web_fetch.h"

#include <arpa/inet.h>

#include <cstring>

#include "assistant/chat_client.h"
#include "assistant/tools.h"
#include "common/http_client.h"
#include "common/text.h"

namespace palimar::assistant {
namespace {

constexpr size_t kKeepBytes = size_t{1} << 20;
constexpr size_t kTextChars = 200000;

bool v4_public(const unsigned char b[4], bool allow_loopback) {
  if (b[0] == 127) return allow_loopback && b[1] == 0 && b[2] == 0 && b[3] == 1;
  if (b[0] == 0 || b[0] == 10) return false;
  if (b[0] == 100 && (b[1] & 0xC0) == 64) return false;  // 100.64.0.0/10
  if (b[0] == 169 && b[1] == 254) return false;
  if (b[0] == 172 && (b[1] & 0xF0) == 16) return false;
  if (b[0] == 192 && b[1] == 168) return false;
  if (b[0] == 192 && b[1] == 0 && b[2] == 0) return false;  // IETF protocol assignments
  if (b[0] >= 224) return false;                            // multicast, reserved, broadcast
  return true;
}

// Keeps the first bytes of the body and stops the transfer past them.
class CappedSink final : public common::HttpSink {
 public:
  bool on_head(const common::HttpHead& head) override {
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
  if (::inet_pton(AF_INET, text.c_str(), b) == 1) return v4_public(b, allow_loopback);
  if (::inet_pton(AF_INET6, text.c_str(), b) != 1) return false;
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(b, kMapped, 12) == 0) return v4_public(b + 12, allow_loopback);
  static const unsigned char kZero[16] = {0};
  if (std::memcmp(b, kZero, 16) == 0) return false;                         // ::
  if (std::memcmp(b, kZero, 15) == 0 && b[15] == 1) return allow_loopback;  // ::1
  if (b[0] == 0xfe && (b[1] & 0xC0) == 0x80) return false;                  // fe80::/10
  if ((b[0] & 0xFE) == 0xfc) return false;                                  // fc00::/7
  if (b[0] == 0xff) return false;                                           // multicast
  if (std::memcmp(b, kZero, 12) == 0) return false;  // IPv4-compatible, deprecated
  return true;
}

Result<std::string> fetch_url_text(std::string_view url_in, bool allow_loopback, bool https_only) {
  const std::string url(common::trim(url_in));
  const bool https = common::starts_with(url, "https://");
  if (!https && !common::starts_with(url, "http://")) return make_error("只允许 http/https URL");
  if (https_only && !https) return make_error("只允许 https URL");
  common::HttpClientOptions o;
  o.total_timeout = std::chrono::seconds(30);
  o.head_timeout = std::chrono::seconds(30);
  o.idle_timeout = std::chrono::seconds(30);
  o.plain_http = https_only ? common::PlainHttp::kRefused : common::PlainHttp::kAnyHost;
  o.max_redirects = 5;
  // Every hop is held to the same scheme rule; the client checks the scheme itself.
  o.redirect_check = [https_only](std::string_view target) {
    return common::starts_with(target, "https://") ||
           (!https_only && common::starts_with(target, "http://"));
  };
  o.address_check = [allow_loopback](std::string_view address) {
    return is_public_address(address, allow_loopback);
  };
  o.extra_trust_anchor_pem = assistant_test_trust_anchor();
  common::HttpRequest request;
  request.url = url;
  request.headers.emplace_back("User-Agent", "Palimar-Assistant");
  CappedSink sink;
  common::HttpOutcome outcome;
  Status s = common::http_send(o, request, sink, outcome);
  if (!s && !outcome.aborted_by_sink) return make_error("下载失败：" + s.error());
  return common::truncate_code_points(common::lossy_utf8(sink.body), kTextChars);
}

}  // namespace palimar::assistant
