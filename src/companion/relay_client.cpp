#include "companion/relay_client.h"

#include <algorithm>
#include <thread>

#include "common/ascii_case.h"
#include "common/text.h"
#include "companion/relay_client_internal.h"
#include "companion/remote_relay.h"

namespace palimar::companion {
namespace relay_detail {
namespace {

bool same_host(const std::string& a, const std::string& b) { return common::equals_ascii_ci(a, b); }

}  // namespace

std::string host_header(const WsAddress& a) {
  std::string h = a.host.find(':') != std::string::npos ? "[" + a.host + "]" : a.host;
  if (a.explicit_port) h += ":" + a.port;
  return h;
}

Result<WsAddress> parse_ws_address(std::string_view url) {
  WsAddress a;
  if (url.starts_with("wss://")) {
    a.tls = true;
    url.remove_prefix(6);
  } else if (url.starts_with("ws://")) {
    url.remove_prefix(5);
  } else {
    return make_error("中继地址无效：只支持 ws:// 与 wss:// 地址");
  }
  const size_t end = url.find_first_of("/?#");
  std::string_view authority = url.substr(0, end);
  std::string_view rest = end == std::string_view::npos ? "" : url.substr(end);
  rest = rest.substr(0, rest.find('#'));
  a.target =
      rest.empty() ? "/" : (rest.front() == '?' ? "/" + std::string(rest) : std::string(rest));
  // The target goes onto the request line as it stands.
  for (unsigned char c : a.target)
    if (c <= 0x20 || c >= 0x7f) return make_error("中继地址无效：路径含有不允许的字符");
  if (authority.find('@') != std::string_view::npos)
    return make_error("中继地址无效：地址里不能带用户信息");
  std::string_view port;
  if (authority.starts_with("[")) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return make_error("中继地址无效：IPv6 地址缺少 ]");
    a.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return make_error("中继地址无效：主机名后有多余内容");
      port = after.substr(1);
      a.explicit_port = true;
    }
  } else {
    const size_t colon = authority.rfind(':');
    a.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      a.explicit_port = true;
    }
  }
  if (a.host.empty()) return make_error("中继地址缺少主机名");
  for (unsigned char c : a.host)
    if (c <= 0x20 || c >= 0x7f || c == '/' || c == '\\')
      return make_error("中继地址无效：主机名含有不允许的字符");
  if (a.explicit_port) {
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoul(std::string(port)) == 0 || std::stoul(std::string(port)) > 65535)
      return make_error("中继地址无效：端口不正确");
    a.port = std::string(port);
  } else {
    a.port = a.tls ? "443" : "80";
  }
  return a;
}

Result<WsAddress> follow_redirect(const WsAddress& from, std::string_view location) {
  const std::string shown = common::lossy_utf8(location.substr(0, 200));
  if (location.starts_with("/") && !location.starts_with("//")) {
    WsAddress next = from;
    next.target = std::string(location.substr(0, location.find('#')));
    for (unsigned char c : next.target)
      if (c <= 0x20 || c >= 0x7f) return make_error("中继重定向地址无效：" + shown);
    return next;
  }
  std::string absolute(location);
  if (absolute.starts_with("http://")) absolute = "ws://" + absolute.substr(7);
  if (!absolute.starts_with("ws://")) return make_error("中继只接受同一主机内的重定向：" + shown);
  auto next = parse_ws_address(absolute);
  if (!next) return make_error("中继重定向地址无效：" + shown);
  if (!same_host(next->host, from.host))
    return make_error("中继只接受同一主机内的重定向：" + shown);
  return next;
}

}  // namespace relay_detail

using relay_detail::connect_plain;
using relay_detail::connect_tls;
using relay_detail::follow_redirect;
using relay_detail::host_header;
using relay_detail::parse_ws_address;

Result<std::unique_ptr<RelayConnection>> connect_remote_relay(std::string_view url,
                                                              const RelayClientOptions& options) {
  auto address = parse_ws_address(url);
  PALIMAR_TRY(address);
  return address->tls ? connect_tls(*address, options) : connect_plain(*address, options);
}

Result<std::string> relay_redirect_url(std::string_view from_url, std::string_view location) {
  auto from = parse_ws_address(from_url);
  PALIMAR_TRY(from);
  auto next = follow_redirect(*from, location);
  PALIMAR_TRY(next);
  return "ws://" + host_header(*next) + next->target;
}

void run_remote_relay(RemoteRelay& relay, std::string url, uint64_t generation,
                      RelayClientOptions options) {
  const std::function<bool()> current = [&relay, generation] {
    return relay.running() && relay.generation() == generation;
  };
  auto publish = [&](std::optional<bool> connected, std::optional<std::string> detail) {
    if (relay.publish(generation, connected, detail) && detail && options.observe_detail)
      options.observe_detail(*detail);
  };
  int pause = 2;
  while (current()) {
    auto connection = connect_remote_relay(url, options);
    if (connection) {
      pause = 2;
      publish(true, "公共中继已连接");
      (*connection)->serve(options, current);
      publish(false, std::nullopt);
      connection->reset();
    } else {
      publish(std::nullopt, "中继连接失败：" + connection.error());
    }
    if (!current()) break;
    publish(std::nullopt, "中继断开，" + std::to_string(pause) + " 秒后重试…");
    for (int i = 0; i < pause && current(); ++i) std::this_thread::sleep_for(options.step);
    pause = std::min(pause * 2, 30);
  }
  publish(false, std::nullopt);
}

}  // namespace palimar::companion
