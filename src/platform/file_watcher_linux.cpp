#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

#include "common/file_io.h"
#include "common/thread_name.h"
#include "common/unique_fd.h"
#include "platform/file_watcher.h"

namespace palimar::platform {
namespace fs = std::filesystem;
namespace {

constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                           IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF |
                           IN_ONLYDIR;

}  // namespace

struct FileWatcher::Impl {
  common::UniqueFd fd;
  common::UniqueFd wake_read;
  common::UniqueFd wake_write;
  Callback callback;
  std::mutex mutex;
  std::map<int, fs::path> dirs;  // watch descriptor -> folder
  fs::path root;
  std::thread thread;
  std::atomic<bool> stopping{false};

  void report(const WatchEvent& e) {
    if (callback) callback(e);
  }
  bool add_watch(const fs::path& dir, int& wd) {
    wd = ::inotify_add_watch(fd.get(), dir.c_str(), kMask);
    if (wd < 0) return false;
    std::lock_guard lock(mutex);
    dirs[wd] = dir;
    return true;
  }
  void add_tree(const fs::path& dir, bool report_found);
  void add_children(const fs::path& dir, bool report_found);
  void run();
};

Result<std::unique_ptr<FileWatcher>> FileWatcher::create(Callback callback) {
  auto impl = std::make_unique<Impl>();
  impl->fd = common::UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!impl->fd.valid()) return make_error(common::errno_text(errno));
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return make_error(common::errno_text(errno));
  impl->wake_read = common::UniqueFd(pipe_fds[0]);
  impl->wake_write = common::UniqueFd(pipe_fds[1]);
  impl->callback = std::move(callback);
  return std::unique_ptr<FileWatcher>(new FileWatcher(std::move(impl)));
}

FileWatcher::FileWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FileWatcher::~FileWatcher() {
  impl_->stopping = true;
  (void)!::write(impl_->wake_write.get(), "x", 1);
  if (impl_->thread.joinable()) impl_->thread.join();
}

// Watches `dir` and the folders below it. For a folder that appeared while we watched,
// `report_found` reports what is already inside: entries made before the folder's own
// watch took hold send no event of their own.
void FileWatcher::Impl::add_tree(const fs::path& dir, bool report_found) {
  int wd;
  if (!add_watch(dir, wd)) {
    report({dir, false, true, common::errno_text(errno)});
    return;
  }
  add_children(dir, report_found);
}

void FileWatcher::Impl::add_children(const fs::path& dir, bool report_found) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    const bool is_folder = it->is_directory(sec) && !it->is_symlink(sec);
    if (report_found) report({it->path(), false, false, {}});
    if (is_folder) add_tree(it->path(), report_found);
  }
}

Status FileWatcher::watch_recursive(const fs::path& root) {
  int wd;
  if (!impl_->add_watch(root, wd)) return make_error(common::errno_text(errno));
  {
    std::lock_guard lock(impl_->mutex);
    impl_->root = root;
  }
  impl_->add_children(root, false);
  if (!impl_->thread.joinable())
    impl_->thread = std::thread([impl = impl_.get()] {
      common::set_thread_name("file-watcher");
      impl->run();
    });
  return {};
}

void FileWatcher::Impl::run() {
  alignas(inotify_event) char buf[64 * 1024];
  while (!stopping) {
    pollfd fds[2] = {{fd.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      report({{}, false, true, common::errno_text(errno)});
      return;
    }
    if (fds[1].revents) return;
    while (true) {
      const ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n <= 0) break;
      for (char* p = buf; p < buf + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        p += sizeof(inotify_event) + ev->len;
        if (ev->mask & IN_Q_OVERFLOW) {
          fs::path overflow_root;
          {
            std::lock_guard lock(mutex);
            overflow_root = root;
          }
          report({overflow_root, true, false, {}});
          continue;
        }
        fs::path dir;
        {
          std::lock_guard lock(mutex);
          auto it = dirs.find(ev->wd);
          if (it == dirs.end()) continue;
          dir = it->second;
          if (ev->mask & IN_IGNORED) {
            dirs.erase(it);
            continue;
          }
        }
        const fs::path path = ev->len > 0 ? dir / ev->name : dir;
        // A new folder: watch it, and report what landed in it before the watch took hold.
        if ((ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO))) add_tree(path, true);
        report({path, false, false, {}});
      }
    }
  }
}

}  // namespace palimar::platform
