#pragma once
// Decisions of the agent tool-use guards: what Claude Code's PreToolUse hook hands over
// on standard input (one JSON object) is allowed or refused with a reason. Like the git
// hooks these are tripwires for an honest agent, not a sandbox.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace palimar::git {

// The reason a shell command is refused ("Palimar 守卫：…"), or none. Input that is not
// JSON or has no command is allowed.
std::optional<std::string> bash_guard_refusal(std::string_view hook_input);

struct WriteGuardRoots {
  std::string cwd;       // the agent's working folder, for relative paths
  std::string data_dir;  // ~/.ostrand
  std::string temp_dir;  // TMPDIR or /tmp
  std::vector<std::string> project_paths;
};

// The reason a file write is refused, or none. Paths compare component by component and
// with case kept (this file system tells "A" from "a").
std::optional<std::string> write_guard_refusal(std::string_view hook_input,
                                               const WriteGuardRoots& roots);

// The line a refusing hook prints.
std::string guard_deny_output(std::string_view reason);

}  // namespace palimar::git
