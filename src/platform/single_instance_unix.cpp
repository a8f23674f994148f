#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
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
// How long a later start waits for the lock holder to listen and take its message: the
// holder binds right after it takes the lock, so this only covers a loaded machine.
constexpr auto kHandOverWait = std::chrono::seconds(10);

bool fill_address(const fs::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string s = path.string();
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

// A listener answers there (a live instance, perhaps of another data directory).
bool someone_listens(const fs::path& path) {
  sockaddr_un addr{};
  if (!fill_address(path, addr)) return false;
  common::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return fd.valid() && ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

std::string read_holder_socket(int lock_fd) {
  std::string out;
  char buf[512];
  off_t off = 0;
  while (true) {
    const ssize_t n = ::pread(lock_fd, buf, sizeof buf, off);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    off += n;
    if (out.size() > 4096) return {};
  }
  // The holder writes the path and its newline in one call; a line without one is half written.
  if (out.empty() || out.back() != '\n') return {};
  out.pop_back();
  return out;
}

Status record_socket(int lock_fd, const fs::path& socket) {
  const std::string line = socket.string() + "\n";
  if (::ftruncate(lock_fd, 0) != 0 ||
      ::pwrite(lock_fd, line.data(), line.size(), 0) != static_cast<ssize_t>(line.size()))
    return make_error(common::errno_text(errno));
  return {};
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
  common::UniqueFd lock;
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

fs::path single_instance_lock_path(const fs::path& data_dir) { return data_dir / "palimar.lock"; }

namespace {

// Binds the listener of the lock holder. A socket file nobody answers on is left by a
// process that died; one somebody answers on belongs to an instance of another data
// directory sharing this runtime folder, which keeps it, and this one takes a name of its own.
Result<std::pair<common::UniqueFd, fs::path>> bind_listener(const fs::path& preferred) {
  fs::path path = preferred;
  if (someone_listens(path))
    path = preferred.parent_path() /
           (preferred.stem().string() + "-" + std::to_string(::getpid()) + ".sock");
  sockaddr_un addr{};
  if (!fill_address(path, addr)) return make_error("单实例套接字路径过长");
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  common::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return make_error(common::errno_text(errno));
  ::unlink(path.c_str());
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd.get(), 8) != 0)
    return make_error(common::errno_text(errno));
  ::chmod(path.c_str(), 0600);
  return std::make_pair(std::move(fd), path);
}

}  // namespace

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const fs::path& lock_path,
                                                                const fs::path& socket_path,
                                                                const InstanceMessage& message) {
  std::error_code ec;
  fs::create_directories(lock_path.parent_path(), ec);
  common::UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock.valid()) return make_error("无法打开单实例锁：" + common::errno_text(errno));
  const auto deadline = std::chrono::steady_clock::now() + kHandOverWait;
  while (true) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      auto bound = bind_listener(socket_path);
      PALIMAR_TRY(bound);
      if (auto s = record_socket(lock.get(), bound->second); !s) {
        ::unlink(bound->second.c_str());
        return make_error("无法写入单实例锁：" + s.error());
      }
      auto impl = std::make_unique<Impl>();
      impl->lock = std::move(lock);
      impl->listener = std::move(bound->first);
      impl->path = bound->second;
      return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)));
    }
    if (errno != EWOULDBLOCK && errno != EINTR)
      return make_error("无法取得单实例锁：" + common::errno_text(errno));
    // The holder may not have bound or written its socket yet.
    const std::string holder = read_holder_socket(lock.get());
    if (!holder.empty() && deliver(holder, message)) return std::unique_ptr<SingleInstance>();
    if (std::chrono::steady_clock::now() > deadline)
      return make_error("另一个实例正在运行，但没有应答");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

SingleInstance::~SingleInstance() {
  impl_->stopping = true;
  if (impl_->wake_write.valid()) (void)!::write(impl_->wake_write.get(), "x", 1);
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->listener.reset();
  // Unlinked while the lock is still held, so no later holder's socket is removed.
  ::unlink(impl_->path.c_str());
  impl_->lock.reset();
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
