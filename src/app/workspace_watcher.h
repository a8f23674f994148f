#pragma once
// Records file changes in the registered project folders as "workspace_change" ledger
// entries. Every project folder is watched recursively on one shared watcher, build,
// dependency and tool folders left out (they cost no watches); changed paths gather per
// project and are written as one entry once the project has been quiet for a while, or
// after at most the longest wait of continuous activity. Projects registered later are
// watched from the next pass, removed ones lose their watches. When the user's inotify
// watches run out, the project is marked (workspace_watch_limited) and a line says so.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "common/clock.h"
#include "platform/file_watcher.h"

namespace palimar::app {

struct WorkspaceTiming {
  std::chrono::milliseconds pass{5000};
  std::chrono::milliseconds quiet{15000};    // a flush needs more than this since the last change
  std::chrono::milliseconds longest{60000};  // or more than this since the first
};

class WorkspaceWatcher {
 public:
  // `clock` must outlive the watcher. `watch_limit`, when not 0, stands in for a lower
  // system limit.
  explicit WorkspaceWatcher(WorkspaceTiming timing = {},
                            const common::Clock& clock = common::clock(), size_t watch_limit = 0);
  ~WorkspaceWatcher();
  WorkspaceWatcher(const WorkspaceWatcher&) = delete;
  WorkspaceWatcher& operator=(const WorkspaceWatcher&) = delete;

  // One pass: watchers brought in line with projects.json, then due batches written.
  void run_pass();
  // Runs a pass at once and then one per period on a thread of its own, until destroyed.
  void start();
  // Watches held over all projects.
  size_t watch_count() const;
  // Called on the pass's thread after a pass in which a project's watch-limit mark
  // changed (set before start).
  void on_limits_changed(std::function<void()> changed) { limits_changed_ = std::move(changed); }

  struct Pending {
    std::set<std::string> paths;
    std::optional<std::chrono::steady_clock::time_point> first_seen;
    std::optional<std::chrono::steady_clock::time_point> last_seen;
  };
  struct PendingTable {
    std::mutex mutex;
    std::map<std::string, Pending, std::less<>> by_name;
    std::map<std::filesystem::path, std::string> name_by_root;
    std::map<std::filesystem::path, std::string> id_by_root;
    std::set<std::string> limit_hit;  // project ids that met the limit while being walked
    std::set<std::string> marked;     // project ids this watcher marked as limited
  };

 private:
  WorkspaceTiming timing_;
  const common::Clock& clock_;
  std::shared_ptr<PendingTable> pending_ = std::make_shared<PendingTable>();
  size_t watch_limit_;
  std::function<void()> limits_changed_;
  uint64_t limits_seen_ = 0;
  std::unique_ptr<platform::FileWatcher> watcher_;
  std::map<std::string, std::filesystem::path> watched_;  // project id -> its watched root
  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::thread thread_;
};

// True while a project's folder is only partly watched because the watch limit was reached.
bool workspace_watch_limited(std::string_view project_id);

}  // namespace palimar::app
