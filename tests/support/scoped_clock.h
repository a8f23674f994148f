#pragma once
// A clock installed as the process-wide one for one scope. The system clock is back at
// the end of the scope, also when a failed assertion leaves the test early.

#include <chrono>
#include <memory>

#include "common/clock.h"

namespace palimar::testing {

class ScopedClock {
 public:
  // A manual clock that starts at `start` (now when not given).
  explicit ScopedClock(
      std::chrono::system_clock::time_point start = std::chrono::system_clock::now());
  // Installs this manual clock, which the test may keep and move itself.
  explicit ScopedClock(std::shared_ptr<common::ManualClock> clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

  common::ManualClock& operator*() const { return *clock_; }
  common::ManualClock* operator->() const { return clock_.get(); }
  const std::shared_ptr<common::ManualClock>& shared() const { return clock_; }

 private:
  std::shared_ptr<common::ManualClock> clock_;
};

}  // namespace palimar::testing
