/*
 * A mutex guards the stored offer and the pipe descriptor, while an atomic flag admits one install
 * at a time, so threads can share the object.
 */
#include "app/update_state.h"

#include <unistd.h>

namespace palimar::app {

std::optional<UpdateInfo> UpdateState::last_offer() const {
  std::lock_guard lock(mutex_);
  return offer_;
}

void UpdateState::record_offer(UpdateInfo offer) {
  std::lock_guard lock(mutex_);
  offer_ = std::move(offer);
}

// exchange returns the previous value, so of two racing callers one sees false and wins.
bool UpdateState::begin_install() { return !installing_.exchange(true); }

void UpdateState::end_install() { installing_ = false; }

void UpdateState::hold_handover_pipe(common::UniqueFd write_end) {
  std::lock_guard lock(mutex_);
  if (pipe_write_end_ >= 0) ::close(pipe_write_end_);
  pipe_write_end_ = write_end.release();
}

void UpdateState::release_handover_pipe() {
  std::lock_guard lock(mutex_);
  if (pipe_write_end_ >= 0) ::close(pipe_write_end_);
  pipe_write_end_ = -1;
}

}  // namespace palimar::app
