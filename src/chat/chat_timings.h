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

  // Resident processes. Requests: the handshake's "initialize", a model switch, the model
  // list and Claude's control request wait the short time; loading or creating a session
  // and starting a thread or a turn the long one; the second thread resume the medium.
  ms rpc_short{20000};
  ms rpc_long{60000};
  ms rpc_medium{30000};
  // A resident turn waits in slices of this, checking for silence and OpenCode's log.
  ms turn_slice{1000};
  // A resident turn without any output for longer than this is ended with its process.
  ms resident_silence_limit{300000};
  // The idle watcher looks this often and retires a process that is older than the age
  // limit and serves no turn.
  ms idle_check{60000};
  ms idle_age_limit{900000};
  // Whether a message is first offered to the session's resident process. Off only where
  // the one-shot path itself is under test.
  bool offer_resident = true;
};

}  // namespace palimar::chat
