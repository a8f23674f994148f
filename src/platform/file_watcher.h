#pragma once
// A recursive watcher of one folder tree. Folders that appear later are watched as they
// appear, and what was already put inside them when their watch took hold is reported
// too; a queue overflow is reported as a change, since something was missed.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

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
  struct Impl;
  explicit FileWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace palimar::platform
