#pragma once
// Files and folders dropped on the page: every folder becomes a registered project with
// contract blocks for the agents found in it; every file is imported as an attachment,
// and its folder is registered when it is an ordinary one. Answers one message per step
// that did something, never an empty list.

#include <string>
#include <vector>

#include "app/subsystems.h"
#include "common/result.h"

namespace palimar::app {

// Command drop_paths. A folder that cannot be registered ends the command with that
// error (what earlier paths did stays done); every other failure is a message.
Result<std::vector<std::string>> drop_paths(const std::vector<std::string>& paths,
                                            const Subsystems& services);

}  // namespace palimar::app
