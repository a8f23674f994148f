#pragma once
// Following dispatched todos until their agents report back. The application owns one
// TodoRuns: its watcher threads, each todo's dispatch generation and the dispatches
// already announced as done live and end with it, so two applications in one process
// never see each other's runs.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.h"
#include "common/result.h"
#include "work/dispatch.h"
#include "work/run_watchers.h"

namespace palimar::work {

// Where the watchers report, long after the command that started the run; events go to
// every window. The watchers share it, so it lives until the last of them ends.
class RunReports {
 public:
  virtual ~RunReports() = default;
  virtual void emit(std::string_view name, const OrderedJson& payload) const = 0;
  virtual void notify(const std::string& title, const std::string& body) const = 0;
};
using SharedRunReports = std::shared_ptr<const RunReports>;

struct WatchTimings {
  std::chrono::milliseconds dispatched_period{4000};
  int dispatched_cycles = 1800;
  std::chrono::milliseconds terminal_period{5000};
  int terminal_cycles = 17280;
  std::chrono::milliseconds grace_period{2000};
  int grace_waits = 15;
};

class TodoRuns {
 public:
  TodoRuns() = default;
  TodoRuns(const TodoRuns&) = delete;
  TodoRuns& operator=(const TodoRuns&) = delete;
  // Ends and joins every watcher.
  ~TodoRuns() { stop_watchers(); }

  // Starts the watchers of a dispatched todo. Each start is a new generation of the todo:
  // a watcher of an older dispatch ends at its next look, so a re-run never reports one
  // failure twice.
  void start_watchers(const std::string& todo_id, const DispatchOutcome& outcome,
                      SharedRunReports reports, const WatchTimings& timings = {});
  // The running watchers of the todo end at their next look, silently.
  void end_watchers(const std::string& todo_id);
  // For quit: ends and joins every watcher; nothing of them runs after it returns.
  void stop_watchers() { threads_.stop_all(); }
  WatcherThreads& watcher_threads() { return threads_; }

  // dispatch_todo, then its watchers; the launch's message.
  Result<std::string> run_todo(const std::string& todo_id,
                               const std::optional<std::string>& agent_id, bool prefer_cli,
                               SharedRunReports reports, DispatchHost& host,
                               const WatchTimings& timings = {});

 private:
  struct Watch;
  uint64_t next_generation(const std::string& id);
  bool current_generation(const std::string& id, uint64_t generation);
  void notify_done(const Watch& w, const std::string& content);
  void after_merge(const Watch& w);
  bool look(const Watch& w);
  void watch_dispatched(const Watch& w, const WatchTimings& t);
  void watch_terminal(const Watch& w, const std::string& exit_file, const WatchTimings& t);

  std::mutex mutex_;
  // Never reset while the runs live, or an old watcher could take a restarted count for
  // its own.
  std::map<std::string, uint64_t> generations_;
  // Once per dispatch: the two watchers of one dispatch must not both announce it, but a
  // todo reopened and run again is announced when it is done again.
  std::set<std::pair<std::string, uint64_t>> announced_;
  // Last: its threads use the members above until they are joined.
  WatcherThreads threads_;
};

}  // namespace palimar::work
