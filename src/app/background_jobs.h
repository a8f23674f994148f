#pragma once
// The three jobs that keep derived files current without the user asking: the start-up
// pass (once), the auto-commit loop and the sync loop. Each pass reads its inputs
// afresh; a failure of what it calls is recorded in logs/crash.log and the pass goes on,
// and a failed pass never ends a loop.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/data_dir_watcher.h"

namespace palimar::app {

class Subsystems;

struct JobTiming {
  std::chrono::milliseconds auto_commit_period{30000};
  std::chrono::milliseconds sync_period{60000};
};

// Detection and session caches warmed, context re-rendered, guards and contracts of the
// projects refreshed, one sync pass, then "ledger-changed" with null (which neither
// empties the snapshot cache nor bumps the change counter).
void startup_pass(const Subsystems& services, const EventSink& emit);
// With autoCommit on: commits the pending "auto" proposals of registered projects that
// are no container.
void auto_commit_pass(const Subsystems& services);
// Context for the installed agents, the todo inboxes (written only when their content
// changes) and the result files that agents left for open and running todos.
void sync_pass(const Subsystems& services);

// Runs the start-up pass and the two loops on threads of their own. The loops sleep
// first, then run their pass. Destruction stops the loops and waits for them.
class BackgroundJobs {
 public:
  // `after_startup_pass`, when set, is called on the pass's thread once the pass is over.
  BackgroundJobs(std::shared_ptr<const Subsystems> services, EventSink emit, JobTiming timing = {},
                 std::function<void()> after_startup_pass = {});
  ~BackgroundJobs();
  BackgroundJobs(const BackgroundJobs&) = delete;
  BackgroundJobs& operator=(const BackgroundJobs&) = delete;

 private:
  void loop(std::chrono::milliseconds period, const std::function<void()>& pass);

  std::shared_ptr<const Subsystems> services_;
  EventSink emit_;
  JobTiming timing_;
  std::function<void()> after_startup_pass_;
  std::mutex mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace palimar::app
