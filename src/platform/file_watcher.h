#pragma once
// A recursive watcher of folder trees, all on one inotify instance and one thread. Folders
// that appear later are watched as they appear, and what was already put inside them when
// their watch took hold is reported too; a queue overflow is reported as a change of every
// tree, since something was missed. Folders a tree's filter skips are not descended into,
// so their contents cost no watches.

#include <cstddef>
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
  std::filesystem::path root;  // the tree it belongs to, as given to watch_recursive
  // The error is the watch limit (the user's inotify watches are used up): the folder and
  // what lies below it go unwatched.
  bool limit = false;
};

struct WatchOptions {
  // True for a folder not to watch nor descend into.
  std::function<bool(const std::filesystem::path&)> skip_folder;
};

class FileWatcher {
 public:
  using Callback = std::function<void(const WatchEvent&)>;

  // The callback runs on the watcher's own thread (and on the caller's for folders found
  // while a tree is first walked). `watch_limit`, when not 0, stands in for a lower system
  // limit on watches.
  static Result<std::unique_ptr<FileWatcher>> create(Callback callback, size_t watch_limit = 0);
  ~FileWatcher();
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  // Watches the folder and everything below it; starts the thread on first use. Fails only
  // when the folder itself cannot be watched; every folder that cannot is also reported.
  Status watch_recursive(const std::filesystem::path& root, WatchOptions options = {});
  // Stops watching a tree given to watch_recursive.
  void unwatch(const std::filesystem::path& root);
  // Watches held now, over all trees.
  size_t watch_count() const;

 private:
  struct Impl;
  explicit FileWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace palimar::platform
