#pragma once
// Every period and time-out of session chat in one place, so tests can shrink them to
// milliseconds. The defaults are what users get.

#include <chrono>

namespace palimar::chat {

struct ChatTimings {
  using ms = std::chrono::milliseconds;
  // How often the silence watchdog looks at a one-shot child.
  ms watchdog_period{5000};
  // No output that counts as activity for longer than this ends the child.
  ms silence_limit{300000};
  // At most one "chat-activity" pulse per run in this period (forced pulses excepted).
  ms activity_throttle{280};
  // Longest wait of one phone poll, and the slice it waits in.
  ms poll_max_wait{2000};
  ms poll_slice{80};
  // After the direct child has exited, its output is read for at most this long: a
  // descendant that keeps the pipe open must not hold the run.
  ms output_grace{2000};
  // The final wait for the child after its output ended; past it the tree is killed.
  ms final_wait{5000};
};

// The timings in force (defaults until a test sets others).
ChatTimings chat_timings();
void set_chat_timings(const ChatTimings& timings);

}  // namespace palimar::chat
