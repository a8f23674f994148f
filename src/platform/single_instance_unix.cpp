#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "common/file_io.h"
#include "common/json.h"
#include "common/thread_name.h"
#include "common/unique_fd.h"
#include "platform/known_folders.h"
#include "platform/single_instance.h"

namespace palimar::platform {
namespace fs = std::filesystem;
namespace {

constexpr size_t kMaxMessage = 1 << 20;

bool fill_address(const fs::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string s = path.string();
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

// Connects and sends; false when nobody listens there.
bool deliver(const fs::path& path, const InstanceMessage& message) {
  sockaddr_un addr{};
  if (!fill_address(path, addr)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return false;
  }
  Json j = Json::object();
  j["args"] = message.args;
  j["cwd"] = message.cwd;
  const std::string text = common::dump_json(j) + "\n";
  size_t off = 0;
  while (off < text.size()) {
    const ssize_t n = ::send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  // Wait for the first instance to take the message before this process ends.
  char ack;
  (void)::recv(fd, &ack, 1, 0);
  ::close(fd);
  return true;
}

}  // namespace

struct SingleInstance::Impl {
  common::UniqueFd listener;
  fs::path path;
  Handler handler;
  std::thread thread;
  std::atomic<bool> stopping{false};
  common::UniqueFd wake_read;
  common::UniqueFd wake_write;

  void serve();
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

fs::path single_instance_socket_path() {
  if (auto dir = runtime_dir()) return *dir / "palimar.sock";
  return profile_dir() / ".ostrand" / "palimar.sock";
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const fs::path& path,
                                                                const InstanceMessage& message) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (deliver(path, message)) return std::unique_ptr<SingleInstance>();
    sockaddr_un addr{};
    if (!fill_address(path, addr)) return make_error("单实例套接字路径过长");
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return make_error(common::errno_text(errno));
    // Nobody answered: a socket file left by a process that died is stale.
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 8) == 0) {
      ::chmod(path.c_str(), 0600);
      auto impl = std::make_unique<Impl>();
      impl->listener = common::UniqueFd(fd);
      impl->path = path;
      return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)));
    }
    ::close(fd);
    // Another start won the race to bind; try to reach it.
  }
  return make_error("无法建立单实例监听");
}

SingleInstance::~SingleInstance() {
  impl_->stopping = true;
  if (impl_->wake_write.valid()) (void)!::write(impl_->wake_write.get(), "x", 1);
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->listener.reset();
  ::unlink(impl_->path.c_str());
}

void SingleInstance::listen(Handler handler) {
  impl_->handler = std::move(handler);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return;
  impl_->wake_read = common::UniqueFd(wake[0]);
  impl_->wake_write = common::UniqueFd(wake[1]);
  impl_->thread = std::thread([impl = impl_.get()] {
    common::set_thread_name("single-instance");
    impl->serve();
  });
}

void SingleInstance::Impl::serve() {
  while (!stopping) {
    pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    const int client = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
      ::close(client);
      continue;
    }
    timeval tv{2, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string data;
    char buf[4096];
    while (data.size() < kMaxMessage) {
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) break;
      data.append(buf, static_cast<size_t>(n));
    }
    (void)::send(client, "k", 1, MSG_NOSIGNAL);
    ::close(client);
    while (!data.empty() && (data.back() == '\n' || data.back() == '\r')) data.pop_back();
    auto parsed = common::parse_json(data);
    if (!parsed || !parsed->is_object()) continue;
    InstanceMessage message;
    if (auto args = common::read_string_list(parsed->value("args", Json::array())))
      message.args = *args;
    if (auto cwd = parsed->find("cwd"); cwd != parsed->end() && cwd->is_string())
      message.cwd = *cwd;
    if (handler) handler(std::move(message));
  }
}

}  // namespace palimar::platform
