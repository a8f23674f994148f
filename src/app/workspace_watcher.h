#pragma once
// Records file changes in the registered project folders as "workspace_change" ledger
// entries. Each project folder gets a recursive watcher; changed paths gather per
// project and are written as one entry once the project has been quiet for a while, or
// after at most the longest wait of continuous activity. Projects registered later are
// watched from the next pass, removed ones lose their watcher.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "app/neighbour_services.h"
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
  // `clock` must outlive the watcher; `services` gives the repository status and the
  // staged line count.
  explicit WorkspaceWatcher(std::shared_ptr<const NeighbourServices> services,
                            WorkspaceTiming timing = {},
                            const common::Clock& clock = common::clock());
  ~WorkspaceWatcher();
  WorkspaceWatcher(const WorkspaceWatcher&) = delete;
  WorkspaceWatcher& operator=(const WorkspaceWatcher&) = delete;

  // One pass: watchers brought in line with projects.json, then due batches written.
  void run_pass();
  // Runs a pass at once and then one per period on a thread of its own, until destroyed.
  void start();

  struct Pending {
    std::set<std::string> paths;
    std::optional<std::chrono::steady_clock::time_point> first_seen;
    std::optional<std::chrono::steady_clock::time_point> last_seen;
  };
  struct PendingTable {
    std::mutex mutex;
    std::map<std::string, Pending, std::less<>> by_name;
  };

 private:
  std::shared_ptr<const NeighbourServices> services_;
  WorkspaceTiming timing_;
  const common::Clock& clock_;
  std::shared_ptr<PendingTable> pending_ = std::make_shared<PendingTable>();
  std::map<std::string, std::unique_ptr<platform::FileWatcher>> watchers_;  // by project id
  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace palimar::app
