/*
 * Callers report changes through notify(), which either emits at once or marks one pending change
 * and wakes the timer thread. That thread sleeps until the window is over and emits through
 * tick(). With a 100 ms window, changes at 0, 30 and 60 ms give emissions at 0 and 100 ms.
 */
#include "app/event_throttle.h"
#include "app/logs.h"

namespace palimar::app {

EventThrottle::EventThrottle(std::chrono::nanoseconds window, Emit emit, const common::Clock& clock,
                             bool start_timer)
    : window_(window), emit_(std::move(emit)), clock_(clock) {
  if (start_timer) {
    timer_ = std::thread([this] {
      set_thread_name("event-throttle");
      timer_loop();
    });
  }
}

// A change still pending is dropped, not emitted.
EventThrottle::~EventThrottle() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (timer_.joinable()) timer_.join();
}

void EventThrottle::notify() {
  bool now_emit = false;
  {
    std::lock_guard lock(mutex_);
    const auto now = clock_.steady_now();
    // A reading earlier than the last emission (a clock that stepped) counts as inside
    // the window, like one that is too recent.
    if (!last_emit_ || (now >= *last_emit_ && now - *last_emit_ >= window_)) {
      last_emit_ = now;
      pending_ = false;
      now_emit = true;
    } else {
      pending_ = true;
    }
  }
  if (now_emit) {
    emit_();
  } else {
    wake_.notify_all();
  }
}

void EventThrottle::tick() {
  {
    std::lock_guard lock(mutex_);
    if (!pending_ || !last_emit_) return;
    const auto now = clock_.steady_now();
    // A reading before the last emission passes this test, so a clock that stepped back does not
    // hold the change.
    if (now >= *last_emit_ && now - *last_emit_ < window_) return;
    last_emit_ = now;
    pending_ = false;
  }
  emit_();
}

void EventThrottle::timer_loop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!pending_ || !last_emit_) {
      wake_.wait(lock);
      continue;
    }
    const auto now = clock_.steady_now();
    const auto due = *last_emit_ + window_;
    if (now < due && now >= *last_emit_) {
      wake_.wait_for(lock, due - now);
      continue;
    }
    // tick() takes the same non-recursive mutex, so holding it here would deadlock.
    lock.unlock();
    tick();
    lock.lock();
  }
}

}  // namespace palimar::app
