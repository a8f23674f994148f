#pragma once
// Which addresses the assistant's downloads may reach: public unicast only, and never
// this machine itself.

#include <string_view>

namespace palimar::assistant {

// False for loopback, unspecified, link-local, private (RFC 1918), CGNAT, ULA, multicast,
// broadcast, benchmarking (198.18/15), documentation and other special-purpose addresses
// (IPv4-mapped and NAT64 IPv6 judged as IPv4), and for any address of this machine's own
// interfaces; `allow_loopback` lets exactly 127.0.0.1 and ::1 through (tests), no other
// loopback address.
bool is_public_address(std::string_view numeric, bool allow_loopback);

}  // namespace palimar::assistant
