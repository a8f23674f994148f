#pragma once
// The one way the program starts a thread of its own. The thread carries its name before
// its work runs (crash records and the kernel's thread list show it), and an exception
// that escapes the work is recorded under that name instead of ending the program.

#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace palimar::common {

// Starts `work` on a new thread named `name` (common::set_thread_name), then runs `then`
// on it once the work has ended, however it ended: the place for the bookkeeping others
// wait on (a count of running threads), which a failed work must not leave behind.
// Throws std::system_error when no thread can be started, as std::thread does.
std::thread spawn_named_thread(std::string name, std::function<void()> work,
                               std::function<void()> then = {});

// Where a failure that escaped a thread's work goes: the application points it at its
// crash log once, at start-up (one per process, like the crash hook). Until then the
// failure is written to standard error.
using ThreadFailureRecorder = void (*)(std::string_view what, std::string_view thread);
void set_thread_failure_recorder(ThreadFailureRecorder recorder);

}  // namespace palimar::common
