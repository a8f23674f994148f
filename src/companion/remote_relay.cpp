#include "companion/remote_relay.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/crypto.h"
#include "common/named_thread.h"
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
// Guards the detail, and orders status writes against generation changes.
std::mutex g_detail_mutex;
std::string g_detail;

std::mutex g_threads_mutex;
std::condition_variable g_threads_done;
int g_threads = 0;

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
  // Under the base means below it: "https://r.example" must not claim a room kept on
  // "https://r.example.evil".
  if (!existing.empty() && existing.starts_with(base + "/")) return existing;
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
  const std::string url = base + "/v1/room/" + room + "/" + key;
  auto saved = store::update_config_file([&url](store::Config& c) -> Status {
    c.relay_remote_url = url;
    return {};
  });
  if (!saved) return make_error("保存中继地址失败：" + saved.error());
  return url;
}

std::string relay_socket_url(std::string_view room_url) {
  std::string url = strip_slashes(common::trim(room_url)) + "/socket";
  // Only the leading scheme: the same letters inside the path (a room kept from another
  // base) are data, not a second address.
  if (url.starts_with("https://")) return "wss://" + url.substr(8);
  if (url.starts_with("http://")) return "ws://" + url.substr(7);
  return url;
}

void stop_remote_relay() {
  std::lock_guard lock(g_detail_mutex);
  ++g_generation;
  g_running = false;
  g_connected = false;
  g_detail = "已断开";
}

Status start_remote_relay(std::string_view room_url, const RelayClientOptions& options) {
  if (common::trim(room_url).empty()) return make_error("中继地址为空");
  const std::string socket_url = relay_socket_url(room_url);
  stop_remote_relay();
  uint64_t generation;
  {
    std::lock_guard lock(g_detail_mutex);
    g_running = true;
    generation = g_generation.load();
    g_detail = "正在连接公共中继…";
  }
  {
    std::lock_guard lock(g_threads_mutex);
    ++g_threads;
  }
  common::spawn_named_thread(
      "remote-relay",
      [socket_url, generation, options] { run_remote_relay(socket_url, generation, options); },
      [] {
        std::lock_guard lock(g_threads_mutex);
        --g_threads;
        g_threads_done.notify_all();
      })
      .detach();
  return {};
}

bool wait_for_remote_relay_threads(std::chrono::milliseconds limit) {
  std::unique_lock lock(g_threads_mutex);
  return g_threads_done.wait_for(lock, limit, [] { return g_threads == 0; });
}

uint64_t remote_relay_generation() { return g_generation.load(); }
bool remote_relay_running() { return g_running.load(); }

bool publish_remote_relay_state(uint64_t generation, std::optional<bool> connected,
                                const std::optional<std::string>& detail) {
  std::lock_guard lock(g_detail_mutex);
  if (g_generation.load() != generation) return false;
  if (connected) g_connected = *connected;
  if (detail) g_detail = *detail;
  return true;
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
