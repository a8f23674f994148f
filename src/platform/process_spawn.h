#pragma once
// The one place a child program is started. run_process and ChildProcess both come
// through here, so every child gets the same treatment: argv only, a group or session
// of its own, default signal handling, and no descriptor of ours beyond its three
// standard streams.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "common/unique_fd.h"

namespace palimar::platform {

struct SpawnRequest {
  std::vector<std::string> argv;
  std::optional<std::filesystem::path> cwd;
  std::vector<std::pair<std::string, std::string>> env;
  // Names left out of what the child inherits (a name `env` sets is still set).
  std::vector<std::string> unset_env;
  // A pipe for standard input; otherwise the child reads /dev/null.
  bool stdin_pipe = false;
  bool new_session = false;
};

struct SpawnedChild {
  pid_t pid = -1;
  common::UniqueFd in;   // our end of its standard input (invalid without stdin_pipe)
  common::UniqueFd out;  // our end of its standard output
  common::UniqueFd err;  // our end of its standard error
};

// Our ends are close-on-exec. An error when the program cannot be found or started.
Result<SpawnedChild> spawn_child(const SpawnRequest& request);

}  // namespace palimar::platform
