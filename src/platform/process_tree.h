#pragma once
// Ending a process and everything it started, for a todo whose agent the user stops.

#include <string_view>

#include "common/result.h"

namespace palimar::platform {

// `pid_text` must be decimal digits only. Refused: 0, 1, this process and any process of
// this process's group. The process and its descendants (found through the PPid lines of
// /proc) are stopped first, so none can start another child in between, then killed;
// the walk is repeated for children forked before the stop.
Status kill_process_tree(std::string_view pid_text);

}  // namespace palimar::platform
