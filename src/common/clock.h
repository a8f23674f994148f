#pragma once
// Time comes from one injectable source so that caches, throttles and watchers can be
// tested in milliseconds instead of real seconds.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace palimar::common {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
};

// The real clocks of the machine.
class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::now();
  }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::now();
  }
};

// A clock that only moves when told to; both time lines advance together.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(
      std::chrono::system_clock::time_point start = std::chrono::system_clock::now())
      : wall_(start), steady_(std::chrono::steady_clock::now()) {}

  std::chrono::system_clock::time_point now() const override {
    std::lock_guard lock(mutex_);
    return wall_;
  }
  std::chrono::steady_clock::time_point steady_now() const override {
    std::lock_guard lock(mutex_);
    return steady_;
  }
  void advance(std::chrono::nanoseconds by) {
    std::lock_guard lock(mutex_);
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
    steady_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(by);
  }
  void set_wall(std::chrono::system_clock::time_point t) {
    std::lock_guard lock(mutex_);
    wall_ = t;
  }

 private:
  mutable std::mutex mutex_;
  std::chrono::system_clock::time_point wall_;
  std::chrono::steady_clock::time_point steady_;
};

// The process-wide clock. Tests may replace it; the returned reference stays valid for
// ever, and each reading through it asks the clock installed at that moment.
const Clock& clock();
void set_clock(std::shared_ptr<const Clock> clock);

// The clock's wall time in milliseconds since 1970, never negative: for stamps, ids and
// activity times.
int64_t unix_now_ms();

}  // namespace palimar::common
