#pragma once
// A visible terminal window that runs one bash script, started apart from this program.

#include <string>
#include <vector>

#include "common/result.h"
#include "platform/process.h"

namespace palimar::platform {

// Starts the program in a session of its own, its output away from ours, without waiting.
Status start_detached(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir, const EnvironmentChange& env = {});

// x-terminal-emulator, else xterm, each as `-T <title> -e bash --noprofile --norc <script>`
// in `dir`, in a session of its own and without waiting for it. Refused without a display.
Status launch_in_terminal(const std::string& script, const std::string& title,
                          const std::string& dir);

}  // namespace palimar::platform
