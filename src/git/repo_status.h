#pragma once
// What the program knows about a directory as a git work tree, and the small read-only
// queries about its index and work tree. The status is cached per directory text (exactly
// as the caller passes it) for 60 s; git never runs under the cache's lock.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace palimar::git {

struct RepoStatus {
  bool is_git = false;
  // The current branch; "HEAD" on a detached head; empty when unknown.
  std::string branch;
  // Tracked files or the index differ from HEAD (untracked files do not count).
  bool dirty = false;
  // Abbreviated hash of HEAD, as `rev-parse --short` (and `%h`) abbreviate it; empty
  // before the first commit.
  std::string head;
  // Fetch URL of the first remote git lists; empty when there is none.
  std::string remote_url;
  // The repository's common git directory (where hooks live, shared by every worktree).
  std::string git_dir;
  // The work tree's top folder; a project registered below it is a sub-folder.
  std::string top_level;
  // Paths of the submodules that .gitmodules names; each has hooks of its own.
  std::vector<std::string> submodules;
  std::chrono::steady_clock::time_point checked_at{};
};

inline constexpr std::chrono::seconds kRepoStatusMaxAge{60};

// The branch named by the first line of `status --porcelain=v1 --branch`.
std::string branch_from_status_header(std::string_view line);

RepoStatus repo_status(const std::string& dir);
bool is_git_repo(const std::string& dir);
void forget_repo_status(const std::string& dir);
// Drops every cached status (tests, and a change of the whole project list).
void forget_all_repo_statuses();
std::string head_commit_short(const std::string& dir);

// Paths in the index that differ from HEAD, as they are named in the tree (not quoted).
std::vector<std::string> staged_file_names(const std::string& dir);
// Added plus deleted lines, and files, of the staged change; binary files count 0 lines.
std::pair<int64_t, int64_t> staged_change_size(const std::string& dir);
// Untracked paths that are not ignored, not quoted.
std::vector<std::string> untracked_files(const std::string& dir);

// Lines and files of `diff --numstat` output: a line counts when it has a path field; a
// count that is not a decimal number ("-" for a binary file) is 0.
std::pair<int64_t, int64_t> sum_numstat(std::string_view output);
// Added plus deleted lines of the work tree's changes against the index; 0 when git fails.
int64_t count_unstaged_diff_lines(const std::string& dir);

}  // namespace palimar::git
