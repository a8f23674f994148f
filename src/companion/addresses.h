#pragma once
// Under which base URLs a phone reaches the companion server: the loopback URL, then one
// per usable IPv4 address of the machine, home and office ranges first and the
// addresses of VPN, proxy and virtual adapters last; and which of them a pairing code
// carries.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace palimar::companion {

struct CompanionStatus {
  bool running = false;
  uint16_t port = 0;
  bool lan = false;
  std::vector<std::string> urls;
};
OrderedJson companion_status_json(const CompanionStatus& status);

struct InterfaceAddress {
  std::string interface_name;
  uint32_t ipv4 = 0;  // host order
};
// The machine's IPv4 addresses that are up, in the system's order; none when the list
// cannot be read. A companion may be given another source (tests do).
using InterfaceLister = std::function<std::optional<std::vector<InterfaceAddress>>()>;
std::optional<std::vector<InterfaceAddress>> system_interface_addresses();

// The ordering class of an address (smaller first); none for one never listed.
std::optional<int> address_class(std::string_view interface_name, uint32_t ipv4);

class Companion;
CompanionStatus companion_urls(const Companion& companion);
std::vector<std::string> pairing_urls(const Companion& companion,
                                      const std::optional<std::string>& mode);
std::string pairing_url_error(const std::optional<std::string>& mode);

}  // namespace palimar::companion
