#pragma once
// At most one emission per window, on both edges: the first change after a quiet
// window is emitted at once, and changes that arrive inside the window are gathered into
// one emission at the window's end, so the page never stays on data older than the last
// change. The emission runs on the caller's thread (leading edge) or on the throttle's
// own timer thread (trailing edge), never under the throttle's lock.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "common/clock.h"

namespace palimar::app {

class EventThrottle {
 public:
  using Emit = std::function<void()>;
  // `clock` must outlive the throttle; its steady time decides the windows, while the
  // timer thread waits real time, so tests with a manual clock call tick() instead.
  EventThrottle(std::chrono::nanoseconds window, Emit emit, const common::Clock& clock,
                bool start_timer = true);
  ~EventThrottle();
  EventThrottle(const EventThrottle&) = delete;
  EventThrottle& operator=(const EventThrottle&) = delete;

  // One change.
  void notify();
  // Emits the gathered change when its window has ended; the timer thread calls it.
  void tick();

 private:
  void timer_loop();

  const std::chrono::nanoseconds window_;
  Emit emit_;
  const common::Clock& clock_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // The first change after start is always emitted at once.
  std::optional<std::chrono::steady_clock::time_point> last_emit_;
  bool pending_ = false;
  bool stopping_ = false;
  std::thread timer_;
};

}  // namespace palimar::app
