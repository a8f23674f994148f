#pragma once
// The git hooks that hold every commit to the size budget and every push to the
// program's own guarded push. Both are whole-file POSIX sh hooks in the repository's
// common hooks folder; a foreign hook already there is kept under a backup name and run
// from ours. Hooks are tripwires for honest tools, not a sandbox: anything that can run
// git can also bypass them (`--no-verify`, another hooks path).

#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "store/project.h"

namespace palimar::git {

struct GuardState {
  std::string project;
  std::string hook_path;
  std::string action;  // installed, updated, chained, disabled, partial, missing, removed
  std::string message;
  // What the guard does not cover and why (a sub-folder of a repository, hooks that git
  // looks for elsewhere, submodules); empty when it covers the whole project.
  std::string unguarded;
};

OrderedJson guard_state_to_json(const GuardState& state);

// The value of PALIMAR_ALLOW_PUSH that lets the pre-push hook pass; set only by the
// guarded push.
inline constexpr std::string_view kAllowPushValue = "palimar-approved";

std::string pre_commit_script(int64_t max_lines, int64_t max_files);
std::string pre_push_script();

Result<GuardState> install_git_guard(const store::Project& project);
Result<GuardState> uninstall_git_guard(const store::Project& project);
GuardState git_guard_state(const store::Project& project);

}  // namespace palimar::git
