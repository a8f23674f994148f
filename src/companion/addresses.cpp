/*
 * Works out which URLs lead to the companion server and which of them a pairing code offers.
 * `companion_urls` reads the server state and configuration, ranks the machine's addresses by
 * `address_class` and puts loopback first. `pairing_urls` filters that list and combines it with
 * the configured mesh and relay URLs in an order set by the mode. `pairing_url_error` reads the
 * mode in the same way, so its message fits the choice made there.
 */
#include "companion/addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

#include "common/ascii_case.h"
#include "common/text.h"
#include "companion/companion.h"
#include "store/config.h"

namespace palimar::companion {

std::optional<std::vector<InterfaceAddress>> system_interface_addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::vector<InterfaceAddress> out;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    // getifaddrs may list an interface without an address, so the null test comes first. The
    // family test is what makes the cast to sockaddr_in below valid.
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
    if (!(it->ifa_flags & IFF_UP)) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    // The name is copied into a std::string here because the list that owns it is freed after the
    // loop. The address is turned to host order, so its first octet sits in the top byte.
    out.push_back({it->ifa_name ? it->ifa_name : "", ntohl(in->sin_addr.s_addr)});
  }
  ::freeifaddrs(list);
  return out;
}

namespace {

bool is_virtual_name(std::string_view name) {
  const std::string lower = common::to_lower_ascii(name);
  // Names of VPN, proxy and virtual adapters, as Linux calls them too.
  static const char* const kContains[] = {
      "flclash",   "clash",   "tailscale", "zerotier", "vmware",   "virtualbox", "vbox",
      "vethernet", "hyper-v", "docker",    "wsl",      "loopback", "tap",        "tun"};
  // These words match anywhere in the lower-cased name, the prefixes below just at its start, as
  // short ones like "wg" or "br-" could turn up inside other names.
  for (const char* word : kContains)
    if (lower.find(word) != std::string::npos) return true;
  static const char* const kPrefixes[] = {"veth",  "virbr",   "br-",  "docker", "podman",
                                          "cni",   "flannel", "cali", "lxc",    "lxd",
                                          "vmnet", "vboxnet", "zt",   "wg",     "tailscale"};
  for (const char* prefix : kPrefixes)
    if (lower.starts_with(prefix)) return true;
  return false;
}

std::string dotted(uint32_t ip) {
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xff) + "." +
         std::to_string((ip >> 8) & 0xff) + "." + std::to_string(ip & 0xff);
}

enum class Kind { kLan, kRelay, kAuto };

// An absent mode and any unknown word both mean automatic; case and outer white space do not
// matter.
Kind mode_kind(const std::optional<std::string>& mode) {
  const std::string m = common::to_lower_ascii(common::trim(mode.value_or("auto")));
  if (m == "lan") return Kind::kLan;
  if (m == "public" || m == "remote") return Kind::kRelay;
  return Kind::kAuto;
}

std::string clean_url(std::string_view url) {
  std::string_view v = common::trim(url);
  while (!v.empty() && v.back() == '/') v.remove_suffix(1);
  return std::string(v);
}

void append_unique(std::vector<std::string>& list, const std::string& url) {
  // Skipping empty text lets callers pass unset URLs without checking. A repeated URL keeps its
  // first, higher place.
  if (url.empty()) return;
  if (std::find(list.begin(), list.end(), url) == list.end()) list.push_back(url);
}

}  // namespace

OrderedJson companion_status_json(const CompanionStatus& s) {
  OrderedJson j;
  j["running"] = s.running;
  j["port"] = s.port;
  j["lan"] = s.lan;
  j["urls"] = s.urls;
  return j;
}

std::optional<int> address_class(std::string_view interface_name, uint32_t ip) {
  const uint32_t a = ip >> 24, b = (ip >> 16) & 0xff;
  if (a == 0 || a == 127 || (a == 169 && b == 254) || (a == 198 && (b == 18 || b == 19)))
    return std::nullopt;
  if (is_virtual_name(interface_name)) return 9;
  if (a == 192 && b == 168) return 0;
  if (a == 10) return 1;
  if (a == 172 && b >= 16 && b <= 31) return 2;
  return 5;
}

CompanionStatus companion_urls(const Companion& companion) {
  CompanionStatus status;
  status.running = companion.server().running();
  status.port = companion.server().port();
  status.lan = store::load_config().companion_lan;
  // Each early return keeps what is known so far: no URLs when the server is down, loopback alone
  // when LAN access is off or the interfaces cannot be read.
  if (!status.running || status.port == 0) return status;
  const std::string port = std::to_string(status.port);
  status.urls.push_back("http://127.0.0.1:" + port);
  if (!status.lan) return status;
  auto addresses = companion.list_interface_addresses();
  if (!addresses) return status;
  std::vector<std::pair<int, std::string>> kept;
  for (const auto& a : *addresses) {
    auto cls = address_class(a.interface_name, a.ipv4);
    if (!cls) continue;
    std::string text = dotted(a.ipv4);
    // An address on two interfaces is listed once, with the class of the interface that came
    // first.
    if (std::any_of(kept.begin(), kept.end(), [&](const auto& k) { return k.second == text; }))
      continue;
    kept.emplace_back(*cls, std::move(text));
  }
  // Stable, so addresses of equal class keep the order in which the system gave them.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  for (const auto& [cls, text] : kept) status.urls.push_back("http://" + text + ":" + port);
  return status;
}

std::vector<std::string> pairing_urls(const Companion& companion,
                                      const std::optional<std::string>& mode) {
  const store::Config config = store::load_config();
  const Kind kind = mode_kind(mode);
  const std::string mesh = clean_url(config.mesh_url);
  // The switch governs this URL alone; the remote relay URL is offered whenever it is set.
  const std::string tunnel = config.relay_enabled ? clean_url(config.relay_public_url) : "";
  const std::string remote = clean_url(config.relay_remote_url);
  std::vector<std::string> urls;
  if (kind == Kind::kRelay) {
    append_unique(urls, remote);
    append_unique(urls, tunnel);
    append_unique(urls, mesh);
    return urls;
  }
  // Loopback would lead the phone to itself, so it is left out. With LAN access off this adds
  // nothing, and the LAN mode then returns an empty list.
  for (const auto& url : companion_urls(companion).urls)
    if (url.find("127.0.0.1") == std::string::npos && url.find("localhost") == std::string::npos)
      append_unique(urls, url);
  if (kind == Kind::kLan) return urls;
  append_unique(urls, mesh);
  append_unique(urls, tunnel);
  append_unique(urls, remote);
  return urls;
}

std::string pairing_url_error(const std::optional<std::string>& mode) {
  switch (mode_kind(mode)) {
    case Kind::kLan:
      return "没有可用的局域网地址：请先开启「允许局域网访问」并放行防火墙，再生成局域网二维码";
    case Kind::kRelay:
      return "公共中继还没有可用地址：请确认伴侣已启动并已连接公共中继，再生成公网二维码";
    case Kind::kAuto:
      break;
  }
  return "伴侣没有可供手机访问的地址：请开启局域网访问，或先配置公网中转";
}

}  // namespace palimar::companion
