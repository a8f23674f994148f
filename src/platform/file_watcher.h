#pragma once
// A recursive watcher of one folder tree. Folders that appear later are watched as they
// appear; a queue overflow is reported as a change, since something was missed.

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/result.h"

namespace palimar::platform {

struct WatchEvent {
  std::filesystem::path path;  // what changed (the root for an overflow)
  bool overflow = false;
  // A watcher error (for example a folder that could not be watched); path may be empty.
  bool error = false;
  std::string error_text;
};

class FileWatcher {
 public:
  using Callback = std::function<void(const WatchEvent&)>;

  // The callback runs on the watcher's own thread.
  static Result<std::unique_ptr<FileWatcher>> create(Callback callback);
  ~FileWatcher();
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  // Watches the folder and everything below it; starts the thread on first use.
  Status watch_recursive(const std::filesystem::path& root);

 private:
  FileWatcher(int fd, int wake_read, int wake_write, Callback callback);
  void add_tree(const std::filesystem::path& dir);
  void run();

  int fd_;
  int wake_read_;
  int wake_write_;
  Callback callback_;
  std::mutex mutex_;
  std::map<int, std::filesystem::path> dirs_;  // watch descriptor -> folder
  std::filesystem::path root_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

}  // namespace palimar::platform
