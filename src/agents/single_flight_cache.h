#pragma once
// A value kept for a period and rebuilt on demand, at most one build at a time: a caller
// that finds the value stale while a build is running waits for that build and takes its
// result instead of starting another. Emptying the cache (invalidate) detaches a build
// already running, so callers after it never receive a value begun before it.
//
// Periods are measured with the process-wide clock (common/clock.h). The lock is held
// only to look at or replace the value, never while building.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "common/clock.h"

namespace palimar::agents {

template <class T>
class SingleFlightCache {
 public:
  explicit SingleFlightCache(std::chrono::steady_clock::duration ttl) : ttl_(ttl) {}

  // The cached value when younger than the period, else the result of the build in
  // flight, else the result of `build()` run on this thread (and stored).
  template <class Build>
  T get(Build&& build) {
    std::shared_ptr<Flight> flight;
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        if (value_ && common::clock().steady_now() - stored_at_ < ttl_) return *value_;
        if (!flight_) break;
        auto running = flight_;
        ++waiting_;
        running->done_cv.wait(lock, [&] { return running->done; });
        --waiting_;
        if (running->value) return *running->value;
        // That build failed by an exception: look again, and build here unless another
        // caller already started.
      }
      flight = std::make_shared<Flight>();
      flight_ = flight;
    }
    std::optional<T> result;
    try {
      result.emplace(build());
    } catch (...) {
      finish(flight, std::nullopt);
      throw;
    }
    finish(flight, result);
    return std::move(*result);
  }

  // Empties the cache; the next get builds afresh even within the period.
  void invalidate() {
    std::lock_guard lock(mutex_);
    value_.reset();
    flight_.reset();
  }

  // Callers currently waiting for a build (for tests that need a late caller in place).
  int waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  struct Flight {
    bool done = false;
    std::optional<T> value;
    std::condition_variable done_cv;
  };

  void finish(const std::shared_ptr<Flight>& flight, const std::optional<T>& value) {
    std::lock_guard lock(mutex_);
    flight->done = true;
    flight->value = value;
    // A build detached by invalidate still answers its own waiters but is not stored.
    if (flight_ == flight) {
      if (value) {
        value_ = value;
        stored_at_ = common::clock().steady_now();
      }
      flight_.reset();
    }
    flight->done_cv.notify_all();
  }

  const std::chrono::steady_clock::duration ttl_;
  mutable std::mutex mutex_;
  std::optional<T> value_;
  std::chrono::steady_clock::time_point stored_at_{};
  std::shared_ptr<Flight> flight_;
  int waiting_ = 0;
};

}  // namespace palimar::agents
