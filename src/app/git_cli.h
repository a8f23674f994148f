#pragma once
// The few git facts that the snapshot and the workspace watcher read, taken from the git
// program through the process layer (argv only, time-out, both pipes drained). The
// repository status is kept per directory for 60 s and is safe from several threads.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace palimar::app {

struct RepoStatus {
  bool is_git = false;  // the directory lies inside a git work tree
  std::string branch;   // "" outside git or on a detached head
  bool dirty = false;   // a tracked file has uncommitted changes
  std::string remote;   // URL of the first remote, "" when none
  std::string head_short;
};

inline constexpr std::chrono::seconds kRepoStatusAge{60};

// git's status of the directory, uncached. Outside a work tree, or when git cannot run:
// false and empty texts.
RepoStatus read_repo_status(const std::string& dir);
// The same, reused for kRepoStatusAge per directory text (time from common::clock()).
RepoStatus cached_repo_status(const std::string& dir);
void clear_repo_status_cache();

// Added plus deleted lines of "git diff --numstat" output: a line counts when it has at
// least three tab-separated fields; a count that is not a signed decimal ("-" for a
// binary file) is 0.
int64_t sum_numstat_lines(std::string_view output);
// Lines of the working tree's changes against the index; 0 when git fails.
int64_t count_unstaged_diff_lines(const std::string& dir);
// Lines of the index's changes against HEAD; 0 when git fails.
int64_t count_staged_diff_lines(const std::string& dir);

}  // namespace palimar::app
