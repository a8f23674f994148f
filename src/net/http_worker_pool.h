#pragma once
// The threads that serve the HTTP server's requests.

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>

#include "common/named_thread.h"

namespace palimar::net {

// Every failure of one connection is reported here (standard error), and only closes it.
void log_connection_failure(std::string_view what);

// Threads that serve requests: started when work arrives and none is free, up to the
// limit, and ended after a while without work. A thread that cannot be started is not
// an error while another one runs: the work then waits for it.
class WorkerPool : public std::enable_shared_from_this<WorkerPool> {
 public:
  explicit WorkerPool(size_t max_threads) : max_threads_(std::max<size_t>(1, max_threads)) {}

  // False when no thread runs and none could be started: the work was not taken.
  bool submit(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ >= jobs_.size()) {
      cv_.notify_one();
      return true;
    }
    if (threads_ < max_threads_) {
      ++threads_;
      try {
        common::spawn_named_thread("http-worker", [self = shared_from_this()] {
          self->work();
        }).detach();
      } catch (const std::system_error& e) {
        --threads_;
        if (threads_ == 0) log_connection_failure(e.what());
      }
    }
    if (threads_ == 0) {
      jobs_.pop_back();
      return false;
    }
    return true;
  }

  size_t threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  static constexpr size_t kKeptThreads = 4;
  static constexpr std::chrono::seconds kIdleExit{30};

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      while (jobs_.empty()) {
        ++idle_;
        const bool woken = cv_.wait_for(lock, kIdleExit, [this] { return !jobs_.empty(); });
        --idle_;
        if (!woken && threads_ > kKeptThreads) {
          --threads_;
          return;
        }
      }
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      try {
        job();
      } catch (...) {
        log_connection_failure("unexpected exception");
      }
      job = nullptr;
      lock.lock();
    }
  }

  const size_t max_threads_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  size_t threads_ = 0;
  size_t idle_ = 0;
};

}  // namespace palimar::net
