#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

#include "common/file_io.h"
#include "platform/file_watcher.h"

namespace palimar::platform {
namespace fs = std::filesystem;
namespace {

constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                           IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF |
                           IN_ONLYDIR;

}  // namespace

Result<std::unique_ptr<FileWatcher>> FileWatcher::create(Callback callback) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return make_error(common::errno_text(errno));
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    const int err = errno;
    ::close(fd);
    return make_error(common::errno_text(err));
  }
  return std::unique_ptr<FileWatcher>(
      new FileWatcher(fd, pipe_fds[0], pipe_fds[1], std::move(callback)));
}

FileWatcher::FileWatcher(int fd, int wake_read, int wake_write, Callback callback)
    : fd_(fd), wake_read_(wake_read), wake_write_(wake_write), callback_(std::move(callback)) {}

FileWatcher::~FileWatcher() {
  stopping_ = true;
  (void)::write(wake_write_, "x", 1);
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
  ::close(wake_read_);
  ::close(wake_write_);
}

void FileWatcher::add_tree(const fs::path& dir) {
  const int wd = ::inotify_add_watch(fd_, dir.c_str(), kMask);
  if (wd < 0) {
    if (callback_) callback_({dir, false, true, common::errno_text(errno)});
    return;
  }
  {
    std::lock_guard lock(mutex_);
    dirs_[wd] = dir;
  }
  std::error_code ec;
  for (fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    if (it->is_directory(sec) && !it->is_symlink(sec)) add_tree(it->path());
  }
}

Status FileWatcher::watch_recursive(const fs::path& root) {
  const int wd = ::inotify_add_watch(fd_, root.c_str(), kMask);
  if (wd < 0) return make_error(common::errno_text(errno));
  {
    std::lock_guard lock(mutex_);
    dirs_[wd] = root;
    root_ = root;
  }
  std::error_code ec;
  for (fs::directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    if (it->is_directory(sec) && !it->is_symlink(sec)) add_tree(it->path());
  }
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  return {};
}

void FileWatcher::run() {
  alignas(inotify_event) char buf[64 * 1024];
  while (!stopping_) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      if (callback_) callback_({{}, false, true, common::errno_text(errno)});
      return;
    }
    if (fds[1].revents) return;
    while (true) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (char* p = buf; p < buf + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        p += sizeof(inotify_event) + ev->len;
        if (ev->mask & IN_Q_OVERFLOW) {
          fs::path root;
          {
            std::lock_guard lock(mutex_);
            root = root_;
          }
          if (callback_) callback_({root, true, false, {}});
          continue;
        }
        fs::path dir;
        {
          std::lock_guard lock(mutex_);
          auto it = dirs_.find(ev->wd);
          if (it == dirs_.end()) continue;
          dir = it->second;
          if (ev->mask & IN_IGNORED) {
            dirs_.erase(it);
            continue;
          }
        }
        const fs::path path = ev->len > 0 ? dir / ev->name : dir;
        // A new folder: watch it and what already landed in it before the watch took hold.
        if ((ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO))) add_tree(path);
        if (callback_) callback_({path, false, false, {}});
      }
    }
  }
}

}  // namespace palimar::platform
