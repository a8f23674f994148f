#include "support/scoped_clock.h"

namespace palimar::testing {

ScopedClock::ScopedClock(std::chrono::system_clock::time_point start)
    : ScopedClock(std::make_shared<common::ManualClock>(start)) {}

ScopedClock::ScopedClock(std::shared_ptr<common::ManualClock> clock) : clock_(std::move(clock)) {
  common::set_clock(clock_);
}

ScopedClock::~ScopedClock() { common::set_clock(nullptr); }

}  // namespace palimar::testing
