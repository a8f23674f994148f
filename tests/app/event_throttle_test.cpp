#include "app/event_throttle.h"

#include <gtest/gtest.h>

#include <atomic>

namespace palimar::app {
namespace {

using std::chrono::milliseconds;

struct ThrottleFixture {
  common::ManualClock clock;
  std::atomic<int> emitted{0};
  EventThrottle throttle{milliseconds(200), [this] { ++emitted; }, clock, /*start_timer=*/false};
};

TEST(EventThrottle, FirstChangeAtOnceThenOneTrailingEmissionPerWindow) {
  ThrottleFixture f;
  f.throttle.notify();
  EXPECT_EQ(f.emitted, 1);  // leading edge
  f.clock.advance(milliseconds(100));
  f.throttle.notify();
  f.throttle.notify();
  EXPECT_EQ(f.emitted, 1);  // inside the window: held back, not dropped
  f.clock.advance(milliseconds(50));
  f.throttle.tick();
  EXPECT_EQ(f.emitted, 1);  // window not over yet
  f.clock.advance(milliseconds(50));
  f.throttle.tick();
  EXPECT_EQ(f.emitted, 2);  // trailing edge, once for the whole burst
  f.throttle.tick();
  EXPECT_EQ(f.emitted, 2);
}

TEST(EventThrottle, QuietWindowLeavesNoTrailingEmission) {
  ThrottleFixture f;
  f.throttle.notify();
  f.clock.advance(milliseconds(250));
  f.throttle.tick();
  EXPECT_EQ(f.emitted, 1);
  // A change after the window is a new leading edge.
  f.throttle.notify();
  EXPECT_EQ(f.emitted, 2);
}

TEST(EventThrottle, TimerThreadDeliversTheTrailingEdge) {
  std::atomic<int> emitted{0};
  common::SystemClock clock;
  {
    EventThrottle throttle(
        milliseconds(30), [&] { ++emitted; }, clock);
    throttle.notify();
    throttle.notify();
    for (int i = 0; i < 500 && emitted < 2; ++i) std::this_thread::sleep_for(milliseconds(5));
  }
  EXPECT_EQ(emitted, 2);
}

}  // namespace
}  // namespace palimar::app
