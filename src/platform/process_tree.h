#pragma once
// Ending a process together with everything it started. An agent installed through npm
// runs as a launcher whose real work happens in a grandchild: ending the launcher alone
// leaves the grandchild editing files and holding the pipes open.

#include <sys/types.h>

#include <string_view>

#include "common/result.h"

namespace palimar::platform {

// Stops the process and every descendant (found through the PPid of each process in
// /proc, repeated until no new one appears, so a child forked meanwhile is caught), then
// kills them all with SIGKILL. `pid` must be decimal digits only; 0, 1, this process and
// our own process group are refused. Nothing is reaped: the parent reaps its child.
// An error when the id is refused or the process does not exist.
Status kill_process_tree(std::string_view pid);
Status kill_process_tree(pid_t pid);

}  // namespace palimar::platform
