#include "companion/remote_relay.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "common/crypto.h"
#include "common/named_thread.h"
#include "common/text.h"
#include "companion/relay_forward.h"
#include "store/config.h"

#ifndef PALIMAR_PUBLIC_RELAY_BASE
#define PALIMAR_PUBLIC_RELAY_BASE ""
#endif

namespace palimar::companion {
namespace {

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

RemoteRelay::~RemoteRelay() { stop_and_join(); }

void RemoteRelay::stop() {
  std::lock_guard lock(detail_mutex_);
  ++generation_;
  running_ = false;
  connected_ = false;
  detail_ = "已断开";
}

Status RemoteRelay::start(std::string_view room_url, RelayClientOptions options) {
  if (common::trim(room_url).empty()) return make_error("中继地址为空");
  const std::string socket_url = relay_socket_url(room_url);
  stop();
  uint64_t generation;
  {
    std::lock_guard lock(detail_mutex_);
    running_ = true;
    generation = generation_.load();
    detail_ = "正在连接公共中继…";
  }
  if (!options.handle_frame) {
    const CompanionServer* server = &server_;
    options.handle_frame = [server](std::string_view text) {
      return handle_relay_frame(*server, text);
    };
  }
  threads_.spawn("remote-relay", [this, socket_url, generation, options] {
    run_remote_relay(*this, socket_url, generation, options);
  });
  return {};
}

bool RemoteRelay::wait_for_threads(std::chrono::milliseconds limit) {
  return threads_.wait_idle(limit);
}

void RemoteRelay::stop_and_join() {
  stop();
  threads_.join_all();
}

bool RemoteRelay::publish(uint64_t generation, std::optional<bool> connected,
                          const std::optional<std::string>& detail) {
  std::lock_guard lock(detail_mutex_);
  if (generation_.load() != generation) return false;
  if (connected) connected_ = *connected;
  if (detail) detail_ = *detail;
  return true;
}

OrderedJson RemoteRelay::status() {
  OrderedJson j;
  j["url"] = store::load_config().relay_remote_url;
  j["connected"] = connected_.load();
  std::lock_guard lock(detail_mutex_);
  j["detail"] = detail_;
  return j;
}

Result<OrderedJson> RemoteRelay::restart() {
  stop();
  const store::Config config = store::load_config();
  const auto base = configured_base(config);
  if (!base || !config.companion_enabled) return status();
  auto url = ensure_remote_relay_url(*base);
  PALIMAR_TRY(url);
  PALIMAR_TRY(start(*url));
  return status();
}

void RemoteRelay::run_startup() {
  const store::Config config = store::load_config();
  const auto base = configured_base(config);
  if (!base || !config.companion_enabled) return;
  if (auto url = ensure_remote_relay_url(*base)) (void)start(*url);
}

}  // namespace palimar::companion
