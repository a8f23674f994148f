#pragma once
// Work for the toolkit's thread, asked for from any thread.

#include <functional>

namespace palimar::desktop {

// Runs `fn` on the process's first thread, where GTK and WebKit live: at once when called
// there, otherwise when its main loop next runs. A call from another thread never runs
// `fn` where it is, also while the loop is not running (before the start, after a quit):
// what is asked for then waits for a loop, or, after the last one, is not run at all.
void run_on_main(std::function<void()> fn);

}  // namespace palimar::desktop
