#pragma once
// The one way the program runs git. Every call is an argument vector ("git" "-C" <dir>
// followed by the caller's arguments), never a shell text; git never prompts, never
// pages and speaks the C locale, so its output can be parsed. Read-only calls also skip
// git's optional index refresh, so a background status never contends with an agent's
// own `git add` for index.lock. Nothing the repository configures runs: no file-system
// monitor, no external diff and no textconv filter, whatever the caller passes.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace palimar::git {

// For calls that run the repository's own hooks (commit, push): a hook may run a whole
// test suite, so only a git that hangs for good is ended.
inline constexpr std::chrono::milliseconds kHookedCallTimeout = std::chrono::hours(1);

struct GitCall {
  std::vector<std::string> args;
  // Calls that only read pass true: git then takes no optional locks.
  bool read_only = true;
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  // Variables set for git on top of ours.
  std::vector<std::pair<std::string, std::string>> env;
  // Bytes kept of standard output; a longer output marks the run truncated.
  size_t max_output = size_t{64} << 20;
};

struct GitOutput {
  // Standard output as UTF-8 (invalid bytes replaced), not trimmed.
  std::string out;
  bool truncated = false;
};

// Runs git to its end. Failure texts: "无法调用 git：{}" when git cannot start, git's own
// trimmed standard error when it exits non-zero (or "git 命令执行失败" when that is empty),
// "git 命令超时" when the time-out passes.
Result<GitOutput> run_git_raw(const std::string& dir, const GitCall& call);

// The trimmed standard output of a read-only call with the default time-out.
Result<std::string> run_git(const std::string& dir, std::vector<std::string> args);

// "暂存变更失败：{}".
std::string staging_failed_error(std::string_view cause);

// The lines of git's output: split at "\n", one "\r" before it dropped; a final empty
// piece after the last "\n" is not a line.
std::vector<std::string_view> output_lines(std::string_view text);

// Records split at NUL, as `-z` output gives them; empty records dropped.
std::vector<std::string_view> nul_records(std::string_view text);

}  // namespace palimar::git
