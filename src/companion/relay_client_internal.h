#pragma once
// What the relay client's files share: the parsed relay address and the two ways of
// connecting to it. The plain and the TLS connection live in files of their own
// (relay_client_plain.cpp, relay_client_tls.cpp) so that each WebSocket stream type is
// compiled once, and in parallel with the other.

#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "companion/relay_client.h"

namespace palimar::companion::relay_detail {

struct WsAddress {
  bool tls = false;
  std::string host;  // without brackets
  std::string port;
  bool explicit_port = false;
  std::string target;
};

// The Host header: the name (IPv6 in brackets) and the port when the address names one.
std::string host_header(const WsAddress& a);
Result<WsAddress> parse_ws_address(std::string_view url);
// Where a plain connection's redirect leads: a path on the same server, or an address on
// the same host. Anything else would hand the room's key to a server the user never named.
Result<WsAddress> follow_redirect(const WsAddress& from, std::string_view location);

Result<std::unique_ptr<RelayConnection>> connect_plain(WsAddress a, const RelayClientOptions& o);
Result<std::unique_ptr<RelayConnection>> connect_tls(const WsAddress& a,
                                                     const RelayClientOptions& o);

}  // namespace palimar::companion::relay_detail
