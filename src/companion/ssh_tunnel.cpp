#include "companion/ssh_tunnel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "common/ascii_case.h"
#include "common/clock.h"
#include "common/named_thread.h"
#include "common/text.h"
#include "common/time.h"
#include "companion/companion.h"
#include "companion/relay_status.h"
#include "platform/child_process.h"
#include "store/paths.h"

namespace palimar::companion {
namespace {

namespace fs = std::filesystem;

constexpr off_t kLogCap = 256 * 1024;

void end_process(std::unique_ptr<platform::ChildProcess> child) {
  if (!child) return;
  auto exited = child->has_exited();
  if (!exited || !*exited) (void)child->kill_tree();
  (void)child->wait();
}

// ssh expands "%" tokens (and "~") in file options; "%%" is its own escape. The known-hosts
// option is also split at blanks, so its value goes in double quotes.
std::string ssh_file_text(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

std::string quoted_option_value(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// "name:port" is a host and a port to us; ssh takes the port only in URI form.
std::string ssh_destination(const std::string& user, const std::string& host) {
  const size_t colon = host.find(':');
  if (colon != std::string::npos && host.find(':', colon + 1) == std::string::npos) {
    const std::string port = host.substr(colon + 1);
    if (!port.empty() &&
        std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return "ssh://" + user + "@" + host.substr(0, colon) + ":" + port;
  }
  if (colon != std::string::npos) return "ssh://" + user + "@[" + host + "]";
  return "ssh://" + user + "@" + host;
}

// Copies ssh's standard error into the bounded log (one older file kept beside it) and
// drops its standard output; ends when both pipes close.
void drain(common::UniqueFd out, common::UniqueFd err, std::string header) {
  const fs::path log = ssh_relay_log_path();
  std::error_code ec;
  fs::create_directories(log.parent_path(), ec);
  auto append = [&](std::string_view bytes) {
    struct stat st {};
    if (::stat(log.c_str(), &st) == 0 && st.st_size + static_cast<off_t>(bytes.size()) > kLogCap) {
      std::error_code rename_ec;
      fs::rename(log, fs::path(log.string() + ".1"), rename_ec);
    }
    common::UniqueFd fd(::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!fd) return;
    // A single chunk larger than the cap keeps only its end.
    if (bytes.size() > static_cast<size_t>(kLogCap)) bytes = bytes.substr(bytes.size() - kLogCap);
    while (!bytes.empty()) {
      const ssize_t w = ::write(fd.get(), bytes.data(), bytes.size());
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(w));
    }
  };
  append(header);
  pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
  char buffer[8192];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t r = ::read(fds[i].fd, buffer, sizeof buffer);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        fds[i].fd = -1;
        continue;
      }
      if (i == 1) append(std::string_view(buffer, static_cast<size_t>(r)));
    }
  }
}

}  // namespace

struct SshRelay::Params {
  std::string host, user, key;
  uint16_t remote_port = 0, local_port = 0;
};

SshRelay::~SshRelay() { stop_and_join(); }

void SshRelay::set_detail(std::string text) {
  std::lock_guard lock(detail_mutex_);
  detail_ = std::move(text);
}

std::string SshRelay::detail() const {
  std::lock_guard lock(detail_mutex_);
  return detail_;
}

void SshRelay::publish(uint64_t generation, const std::string& detail,
                       const SshTunnelOptions& options) {
  {
    std::lock_guard lock(state_mutex_);
    if (!current(generation)) return;
    set_detail(detail);
  }
  if (options.observe_detail) options.observe_detail(detail);
}

std::unique_ptr<SshRelay::Slot> SshRelay::take_slot(std::optional<uint64_t> generation) {
  std::lock_guard lock(slot_mutex_);
  if (!slot_ || (generation && slot_->generation != *generation)) return nullptr;
  return std::move(slot_);
}

void SshRelay::run(const Params& p, uint64_t generation, const SshTunnelOptions& options) {
  int delay = 2;
  while (current(generation)) {
    const fs::path known_hosts = ssh_known_hosts_path();
    {
      std::error_code ec;
      fs::create_directories(known_hosts.parent_path(), ec);
      common::UniqueFd touch(
          ::open(known_hosts.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    }
    platform::ChildOptions child_options;
    child_options.argv =
        ssh_relay_argv(p.host, p.user, p.key, p.remote_port, p.local_port, known_hosts);
    auto started = platform::ChildProcess::start(child_options);
    if (!started) {
      publish(generation, "ssh 启动失败：" + started.error(), options);
    } else {
      const auto began = std::chrono::steady_clock::now();
      std::unique_ptr<platform::ChildProcess> child = std::move(*started);
      auto out = std::make_shared<common::UniqueFd>(child->take_stdout());
      auto err = std::make_shared<common::UniqueFd>(child->take_stderr());
      std::string header = "== " + common::format_rfc3339_local(common::clock().now()) + " ssh " +
                           p.user + "@" + p.host + " ==\n";
      std::thread drainer = common::spawn_named_thread(
          "ssh-log", [out, err, header] { drain(std::move(*out), std::move(*err), header); });
      common::UniqueFd input = child->take_stdin();
      const std::string connected = "已连接 " + p.user + "@" + p.host +
                                    "，远程 127.0.0.1:" + std::to_string(p.remote_port) +
                                    " → 本机 " + std::to_string(p.local_port);
      bool placed = false;
      {
        std::lock_guard state(state_mutex_);
        std::lock_guard lock(slot_mutex_);
        if (current(generation)) {
          slot_ = std::make_unique<Slot>(Slot{generation, std::move(child), std::move(input)});
          set_detail(connected);
          placed = true;
        }
      }
      if (!placed) {
        // Retired before the process was put in place: it is ours to end.
        end_process(std::move(child));
      } else if (options.observe_detail) {
        options.observe_detail(connected);
      }
      while (current(generation)) {
        std::this_thread::sleep_for(options.poll);
        std::lock_guard lock(slot_mutex_);
        if (!slot_ || slot_->generation != generation) break;
        auto exited = slot_->child->has_exited();
        if (!exited || *exited) break;
      }
      if (auto mine = take_slot(generation)) end_process(std::move(mine->child));
      drainer.join();
      if (std::chrono::steady_clock::now() - began >= options.min_uptime) delay = 2;
    }
    if (!current(generation)) break;
    publish(generation, "连接断开，" + std::to_string(delay) + " 秒后重试…", options);
    for (int i = 0; i < delay && current(generation); ++i)
      std::this_thread::sleep_for(options.step);
    delay = std::min(delay * 2, 30);
  }
}

fs::path ssh_known_hosts_path() { return store::data_dir() / "ssh_known_hosts"; }
fs::path ssh_relay_log_path() { return store::logs_dir_path() / "ssh-relay.log"; }

std::vector<std::string> ssh_relay_argv(const std::string& host, const std::string& user,
                                        const std::string& key_path, uint16_t remote_port,
                                        uint16_t local_port, const fs::path& known_hosts) {
  return {"ssh",
          "-N",
          "-o",
          "UserKnownHostsFile=" + quoted_option_value(ssh_file_text(known_hosts.string())),
          "-o",
          "ExitOnForwardFailure=yes",
          "-o",
          "ServerAliveInterval=30",
          "-o",
          "ServerAliveCountMax=3",
          "-o",
          "ConnectTimeout=15",
          "-o",
          "BatchMode=yes",
          "-o",
          "StrictHostKeyChecking=accept-new",
          "-i",
          ssh_file_text(key_path),
          "-R",
          "127.0.0.1:" + std::to_string(remote_port) + ":127.0.0.1:" + std::to_string(local_port),
          "--",
          ssh_destination(user, host)};
}

Status SshRelay::start(const store::Config& config, SshTunnelOptions options) {
  const std::string host(common::trim(config.relay_host));
  const std::string user(common::trim(config.relay_user));
  const std::string key = store::expand_env_placeholders(common::trim(config.relay_key));
  if (host.empty()) return make_error("请先填写中转服务器地址");
  if (user.empty()) return make_error("请先填写 SSH 用户名");
  if (host.front() == '-' || !common::is_ascii_name(host, ".-_:"))
    return make_error("服务器地址只能包含字母、数字、点、横线、下划线和端口冒号");
  if (user.front() == '-' || !common::is_ascii_name(user, ".-_"))
    return make_error("SSH 用户名只能包含字母、数字、点、横线和下划线");
  std::error_code ec;
  if (key.empty() || !fs::is_regular_file(key, ec)) return make_error("SSH 私钥不存在，请检查路径");
  const uint16_t local =
      server_.running() && server_.port() != 0 ? server_.port() : config.companion_port;
  if (config.relay_remote_port == 0 || local == 0) return make_error("端口不能为 0");

  stop();
  uint64_t generation;
  {
    std::lock_guard lock(state_mutex_);
    enabled_ = true;
    generation = generation_.load();
    set_detail("正在连接 " + user + "@" + host + "…");
  }
  Params p{host, user, key, config.relay_remote_port, local};
  threads_.spawn("ssh-tunnel", [this, p, generation, options] { run(p, generation, options); });
  return {};
}

void SshRelay::stop() {
  {
    std::lock_guard lock(state_mutex_);
    ++generation_;
    enabled_ = false;
  }
  if (auto slot = take_slot(std::nullopt)) end_process(std::move(slot->child));
  std::lock_guard lock(state_mutex_);
  set_detail("已断开");
}

bool SshRelay::wait_for_threads(std::chrono::milliseconds limit) {
  return threads_.wait_idle(limit);
}

void SshRelay::stop_and_join() {
  stop();
  threads_.join_all();
}

bool SshRelay::process_running() const {
  std::lock_guard lock(slot_mutex_);
  if (!slot_ || !slot_->child) return false;
  auto exited = slot_->child->has_exited();
  return exited && !*exited;
}

Result<OrderedJson> relay_restart_command(Companion& companion) {
  SshRelay& tunnel = companion.ssh_relay();
  tunnel.stop();
  const store::Config config = store::load_config();
  if (config.relay_enabled)
    PALIMAR_TRY(tunnel.start(config));
  return relay_status_now(companion);
}

void run_ssh_relay_startup(SshRelay& tunnel) {
  const store::Config config = store::load_config();
  if (config.relay_enabled) (void)tunnel.start(config);
}

}  // namespace palimar::companion
