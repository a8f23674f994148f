#pragma once
// The one worker that changes agents' instruction files. Injection, refresh, removal and
// the per-agent renders all run on its thread, one job at a time, so two edits never
// interleave their reads and writes of one file. A refresh of every project that is
// asked for while another one is still waiting in the queue is the same refresh: queued
// requests coalesce.
//
// The application owns the one writer of the process and hands it to every operation
// that writes these files, as every caller's writes to a file must queue behind the same
// worker; it starts the writer and stops it at shutdown. It starts by itself on first
// use, and once stopped it runs jobs on the caller's thread, still one at a time, and
// drops refresh requests. The writer also carries the providers (InjectHost) that the
// operations handed it read, so a test builds a writer over its own instead of swapping
// a process-wide table.

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

#include "inject/host.h"

namespace palimar::inject {

class ContractWriter {
 public:
  // Told about a refresh that failed with an exception (no caller is there to hear it).
  using FailureReport = std::function<void(const std::string& what)>;

  // `host` is what the operations given this writer read of the rest of the system.
  explicit ContractWriter(
      std::shared_ptr<const InjectHost> host = std::make_shared<const InjectHost>());
  ~ContractWriter();
  ContractWriter(const ContractWriter&) = delete;
  ContractWriter& operator=(const ContractWriter&) = delete;

  // Starts the thread (no-op while it runs).
  void start(FailureReport on_failure = {});
  // Lets the running job and the queued jobs that callers wait for finish, drops queued
  // refreshes, and joins the thread.
  void stop();

  // Runs `job` on the worker and answers its result (or rethrows its exception). A job
  // that itself asks for another runs it at once, in the same turn.
  template <class F>
  auto run(F&& job) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if (inside_job()) return job();
    std::packaged_task<R()> task(std::forward<F>(job));
    std::future<R> done = task.get_future();
    auto shared = std::make_shared<std::packaged_task<R()>>(std::move(task));
    if (!enqueue([shared] { (*shared)(); }, false)) run_here([shared] { (*shared)(); });
    return done.get();
  }

  // Asks for `refresh` to run on the worker later; nothing is added while a refresh
  // request already waits in the queue.
  void request_refresh(std::function<void()> refresh);

  // Blocks until the queue is empty and no job runs.
  void wait_idle();
  // Jobs waiting in the queue (not counting the one running).
  size_t queued() const;

  const InjectHost& host() const { return *host_; }

 private:
  struct Job {
    std::function<void()> fn;
    bool refresh = false;
  };
  static bool inside_job();
  // False when the writer is stopped: the caller runs the job itself.
  bool enqueue(std::function<void()> fn, bool refresh);
  void run_here(const std::function<void()>& fn);
  void loop();
  void execute(const Job& job);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Job> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  bool stopped_ = false;  // by stop(); start() clears it
  std::thread thread_;
  FailureReport on_failure_;
  // Held while a job runs, on the worker or on a caller after stop().
  std::mutex exec_mutex_;
  std::shared_ptr<const InjectHost> host_;
};

}  // namespace palimar::inject
