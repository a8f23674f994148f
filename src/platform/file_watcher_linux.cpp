/*
 * Watches folder trees with one inotify watch per folder. watch_recursive registers the tree and
 * walks it on the caller's thread, then starts the thread whose run loop reads kernel events,
 * finds the folder by watch descriptor and reports the change once for each tree that holds it.
 * `dirs` and `roots` are shared between threads and touched only under `mutex`; callbacks and
 * filters run with it released, so they can call unwatch or watch_count without a deadlock. The
 * destructor wakes the loop through a pipe and joins it.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "common/file_io.h"
#include "common/thread_name.h"
#include "common/unique_fd.h"
#include "platform/file_watcher.h"

namespace palimar::platform {
namespace fs = std::filesystem;
namespace {

// IN_ONLYDIR makes the add fail when the path has stopped being a folder by then.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                           IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF |
                           IN_ONLYDIR;

}  // namespace

struct FileWatcher::Impl {
  struct Dir {
    fs::path path;
    // A folder inside two watched trees (a project inside another) has one watch: the
    // kernel hands the same descriptor back.
    std::vector<fs::path> roots;
  };

  common::UniqueFd fd;
  common::UniqueFd wake_read;
  common::UniqueFd wake_write;
  Callback callback;
  size_t watch_limit = 0;
  mutable std::mutex mutex;
  std::map<int, Dir> dirs;                 // watch descriptor -> folder
  std::map<fs::path, WatchOptions> roots;  // tree -> its filter
  std::thread thread;
  std::atomic<bool> stopping{false};

  void report(const WatchEvent& e) {
    if (callback) callback(e);
  }
  bool skipped(const fs::path& root, const fs::path& dir) {
    // The filter is copied out so that the caller's code runs without the lock and survives an
    // unwatch meanwhile.
    std::function<bool(const fs::path&)> skip;
    {
      std::lock_guard lock(mutex);
      auto it = roots.find(root);
      if (it == roots.end()) return true;  // unwatched meanwhile
      skip = it->second.skip_folder;
    }
    return skip && skip(dir);
  }
  bool add_watch(const fs::path& root, const fs::path& dir) {
    std::lock_guard lock(mutex);
    // The tree was unwatched while a folder of it was being walked: take no watch for it
    // (its folders below are skipped the same way).
    if (roots.find(root) == roots.end()) return true;
    // Answers like the kernel at its limit, so failure() flags both alike: with a limit of 2 and
    // two folders held, the third gets ENOSPC.
    if (watch_limit != 0 && dirs.size() >= watch_limit) {
      errno = ENOSPC;
      return false;
    }
    const int wd = ::inotify_add_watch(fd.get(), dir.c_str(), kMask);
    if (wd < 0) return false;
    // With /w and /w/p both watched and nothing skipped, the folder /w/p keeps one entry with two
    // roots, and a change in it is reported twice, once for each.
    Dir& d = dirs[wd];
    d.path = dir;
    if (std::find(d.roots.begin(), d.roots.end(), root) == d.roots.end()) d.roots.push_back(root);
    return true;
  }
  WatchEvent failure(const fs::path& root, const fs::path& dir, int err) {
    WatchEvent e{dir, false, true, common::errno_text(err), root, err == ENOSPC};
    return e;
  }
  void add_tree(const fs::path& root, const fs::path& dir, bool report_found);
  void add_children(const fs::path& root, const fs::path& dir, bool report_found);
  void run();
};

Result<std::unique_ptr<FileWatcher>> FileWatcher::create(Callback callback, size_t watch_limit) {
  auto impl = std::make_unique<Impl>();
  impl->fd = common::UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!impl->fd.valid()) return make_error(common::errno_text(errno));
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return make_error(common::errno_text(errno));
  impl->wake_read = common::UniqueFd(pipe_fds[0]);
  impl->wake_write = common::UniqueFd(pipe_fds[1]);
  impl->callback = std::move(callback);
  impl->watch_limit = watch_limit;
  return std::unique_ptr<FileWatcher>(new FileWatcher(std::move(impl)));
}

FileWatcher::FileWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FileWatcher::~FileWatcher() {
  // The byte ends a poll that has no timeout; the join must finish before `impl_`, which the
  // thread uses through a raw pointer, is destroyed.
  impl_->stopping = true;
  (void)!::write(impl_->wake_write.get(), "x", 1);
  if (impl_->thread.joinable()) impl_->thread.join();
}

// Watches `dir` and the folders below it. For a folder that appeared while we watched,
// `report_found` reports what is already inside: entries made before the folder's own
// watch took hold send no event of their own.
void FileWatcher::Impl::add_tree(const fs::path& root, const fs::path& dir, bool report_found) {
  if (!add_watch(root, dir)) {
    report(failure(root, dir, errno));
    return;
  }
  add_children(root, dir, report_found);
}

void FileWatcher::Impl::add_children(const fs::path& root, const fs::path& dir, bool report_found) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    // Links to folders are not followed, which keeps the walk inside the tree and free of link
    // loops.
    const bool is_folder = it->is_directory(sec) && !it->is_symlink(sec);
    if (report_found) report({it->path(), false, false, {}, root, false});
    if (is_folder && !skipped(root, it->path())) add_tree(root, it->path(), report_found);
  }
}

Status FileWatcher::watch_recursive(const fs::path& root, WatchOptions options) {
  {
    std::lock_guard lock(impl_->mutex);
    // Registered before the first watch, because add_watch takes none for an unknown root.
    impl_->roots[root] = std::move(options);
  }
  if (!impl_->add_watch(root, root)) {
    // Saved first: the callback may change errno.
    const int err = errno;
    impl_->report(impl_->failure(root, root, err));
    std::lock_guard lock(impl_->mutex);
    impl_->roots.erase(root);
    return make_error(common::errno_text(err));
  }
  // Entries present at the start are walked but not reported.
  impl_->add_children(root, root, false);
  if (!impl_->thread.joinable())
    impl_->thread = std::thread([impl = impl_.get()] {
      common::set_thread_name("file-watcher");
      impl->run();
    });
  return {};
}

void FileWatcher::unwatch(const fs::path& root) {
  std::lock_guard lock(impl_->mutex);
  impl_->roots.erase(root);
  for (auto it = impl_->dirs.begin(); it != impl_->dirs.end();) {
    // A watch shared with another tree stays until its last root is gone.
    auto& roots = it->second.roots;
    roots.erase(std::remove(roots.begin(), roots.end(), root), roots.end());
    if (!roots.empty()) {
      ++it;
      continue;
    }
    ::inotify_rm_watch(impl_->fd.get(), it->first);
    it = impl_->dirs.erase(it);
  }
}

size_t FileWatcher::watch_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->dirs.size();
}

void FileWatcher::Impl::run() {
  alignas(inotify_event) char buf[64 * 1024];
  while (!stopping) {
    pollfd fds[2] = {{fd.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      report({{}, false, true, common::errno_text(errno), {}, false});
      return;
    }
    if (fds[1].revents) return;
    while (true) {
      const ssize_t n = ::read(fd.get(), buf, sizeof buf);
      // The descriptor is non-blocking, so an empty queue ends the drain here and the loop polls
      // again.
      if (n <= 0) break;
      for (char* p = buf; p < buf + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        // Records vary in size: the header plus `len` bytes of padded name.
        p += sizeof(inotify_event) + ev->len;
        if (ev->mask & IN_Q_OVERFLOW) {
          std::vector<fs::path> all;
          {
            std::lock_guard lock(mutex);
            for (const auto& [root, options] : roots) all.push_back(root);
          }
          for (const fs::path& root : all) report({root, true, false, {}, root, false});
          continue;
        }
        Dir dir;
        {
          std::lock_guard lock(mutex);
          auto it = dirs.find(ev->wd);
          // Events still queued for a removed watch find no folder and are dropped.
          if (it == dirs.end()) continue;
          // The kernel has ended this watch, for example after the folder was deleted, so its
          // descriptor must be forgotten.
          if (ev->mask & IN_IGNORED) {
            dirs.erase(it);
            continue;
          }
          dir = it->second;
        }
        // An event about the watched folder itself carries no name; one for b.txt in /w gives
        // /w/b.txt.
        const fs::path path = ev->len > 0 ? dir.path / ev->name : dir.path;
        const bool new_folder = (ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO));
        for (const fs::path& root : dir.roots) {
          // A new folder: watch it, and report what landed in it before the watch took hold.
          if (new_folder && !skipped(root, path)) add_tree(root, path, true);
          report({path, false, false, {}, root, false});
        }
      }
    }
  }
}

}  // namespace palimar::platform
