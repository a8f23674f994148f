#include "companion/remote_relay.h"

#include <atomic>
#include <mutex>

#include "common/crypto.h"
#include "common/text.h"
#include "store/config.h"

#ifndef PALIMAR_PUBLIC_RELAY_BASE
#define PALIMAR_PUBLIC_RELAY_BASE ""
#endif

namespace palimar::companion {
namespace {

std::atomic<uint64_t> g_generation{0};
std::atomic<bool> g_running{false};
std::atomic<bool> g_connected{false};
std::mutex g_detail_mutex;
std::string g_detail;

void set_detail(std::string text) {
  std::lock_guard lock(g_detail_mutex);
  g_detail = std::move(text);
}

std::string strip_slashes(std::string_view v) {
  while (!v.empty() && v.back() == '/') v.remove_suffix(1);
  return std::string(v);
}

// The base in force: the setting, else the built-in one; none when it is only "/" or
// when neither gives one (this build then has no relay to dial).
std::optional<std::string> configured_base(const store::Config& config) {
  std::string base(common::trim(config.relay_remote_base));
  if (base.empty()) base = default_public_relay_base();
  if (base.empty()) return std::nullopt;
  base = strip_slashes(base);
  if (base.empty()) return std::nullopt;
  return base;
}

std::optional<std::string> random_hex(size_t n) {
  auto bytes = common::random_bytes(n);
  if (!bytes) return std::nullopt;
  return common::to_hex(*bytes);
}

}  // namespace

std::string default_public_relay_base() { return PALIMAR_PUBLIC_RELAY_BASE; }

Result<std::string> ensure_remote_relay_url(std::string_view given) {
  const std::string base = strip_slashes(given);
  store::Config config = store::load_config();
  const std::string existing = strip_slashes(common::trim(config.relay_remote_url));
  if (!existing.empty() && existing.starts_with(base)) return existing;
  std::string room, key;
  if (const size_t scheme = existing.find("://");
      !existing.empty() && scheme != std::string::npos) {
    std::string_view rest = std::string_view(existing).substr(scheme + 3);
    rest = rest.substr(0, rest.find("://"));
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
      const size_t slash = rest.find('/', start);
      parts.push_back(rest.substr(
          start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    for (size_t i = 0; i < parts.size(); ++i) {
      if (parts[i] != "room") continue;
      if (i + 2 < parts.size() && !parts[i + 1].empty() && !parts[i + 2].empty()) {
        room = parts[i + 1];
        key = parts[i + 2];
      }
      break;
    }
  }
  if (room.empty()) {
    auto r = random_hex(8);
    auto k = random_hex(16);
    if (!r || !k) return make_error("保存中继地址失败：无法取得随机数");
    room = *r;
    key = *k;
  }
  config.relay_remote_url = base + "/v1/room/" + room + "/" + key;
  if (Status saved = store::save_config(config); !saved)
    return make_error("保存中继地址失败：" + saved.error());
  return config.relay_remote_url;
}

std::string relay_socket_url(std::string_view room_url) {
  std::string url = strip_slashes(common::trim(room_url)) + "/socket";
  auto replace_all = [&](std::string_view from, std::string_view to) {
    for (size_t pos = 0; (pos = url.find(from, pos)) != std::string::npos; pos += to.size())
      url.replace(pos, from.size(), to);
  };
  replace_all("https://", "wss://");
  replace_all("http://", "ws://");
  return url;
}

void stop_remote_relay() {
  ++g_generation;
  g_running = false;
  g_connected = false;
  set_detail("已断开");
}

Status start_remote_relay(std::string_view room_url) {
  if (common::trim(room_url).empty()) return make_error("中继地址为空");
  stop_remote_relay();
  // The connection itself needs the relay client, which this build does not have yet.
  set_detail("公共中继客户端尚未就绪");
  return {};
}

OrderedJson current_remote_relay_status() {
  OrderedJson j;
  j["url"] = store::load_config().relay_remote_url;
  j["connected"] = g_connected.load();
  std::lock_guard lock(g_detail_mutex);
  j["detail"] = g_detail;
  return j;
}

Result<OrderedJson> remote_relay_restart() {
  stop_remote_relay();
  const store::Config config = store::load_config();
  const auto base = configured_base(config);
  if (!base || !config.companion_enabled) return current_remote_relay_status();
  auto url = ensure_remote_relay_url(*base);
  if (!url) return make_error(url.error());
  if (Status started = start_remote_relay(*url); !started) return make_error(started.error());
  return current_remote_relay_status();
}

void run_remote_relay_startup() {
  const store::Config config = store::load_config();
  const auto base = configured_base(config);
  if (!base || !config.companion_enabled) return;
  if (auto url = ensure_remote_relay_url(*base)) (void)start_remote_relay(*url);
}

}  // namespace palimar::companion
