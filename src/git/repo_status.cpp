#include "git/repo_status.h"

#include <charconv>
#include <filesystem>
#include <map>
#include <mutex>

#include "common/clock.h"
#include "common/saturating.h"
#include "common/text.h"
#include "git/git_runner.h"

namespace palimar::git {
namespace {

struct StatusCache {
  std::mutex mutex;
  std::map<std::string, RepoStatus, std::less<>> entries;
};

// One per process: keyed by repository folder, dropped per folder when it changes.
StatusCache& status_cache() {
  static StatusCache cache;
  return cache;
}

int64_t read_count(std::string_view field) {
  if (field.size() > 1 && field.front() == '+') field.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
  if (field.empty() || ec != std::errc() || end != field.data() + field.size()) return 0;
  return v;
}

std::string output_or_empty(const std::string& dir, std::vector<std::string> args) {
  auto out = run_git(dir, std::move(args));
  return out ? std::move(*out) : std::string();
}

std::vector<std::string> z_list(const std::string& dir, std::vector<std::string> args) {
  GitCall call;
  // Names are read as NUL-terminated records with quoting off, so a path with spaces,
  // quotes or non-ASCII letters reaches the caller as the file system spells it.
  call.args = {"-c", "core.quotePath=false"};
  call.args.insert(call.args.end(), args.begin(), args.end());
  auto out = run_git_raw(dir, call);
  std::vector<std::string> names;
  if (!out) return names;
  for (std::string_view rec : nul_records(out->out)) names.emplace_back(rec);
  return names;
}

RepoStatus compute_status(const std::string& dir) {
  RepoStatus status;
  auto inside = run_git(dir, {"rev-parse", "--is-inside-work-tree"});
  if (!inside || *inside != "true") return status;
  status.is_git = true;
  const std::string porcelain =
      output_or_empty(dir, {"status", "--porcelain=v1", "--branch", "--untracked-files=no"});
  const auto lines = output_lines(porcelain);
  if (!lines.empty()) status.branch = branch_from_status_header(lines.front());
  for (size_t i = 1; i < lines.size(); ++i)
    if (!common::is_blank(lines[i])) status.dirty = true;
  // The common directory, not the per-worktree one: hooks are shared by every worktree.
  // One call for both: the work tree's top folder tells a sub-folder project apart.
  const std::string dirs = output_or_empty(
      dir, {"rev-parse", "--path-format=absolute", "--git-common-dir", "--show-toplevel"});
  const auto dir_lines = output_lines(dirs);
  if (!dir_lines.empty()) status.git_dir = std::string(dir_lines[0]);
  if (dir_lines.size() > 1) status.top_level = std::string(dir_lines[1]);
  const std::string remotes = output_or_empty(dir, {"remote"});
  if (!remotes.empty()) {
    const std::string first(output_lines(remotes).front());
    status.remote_url = output_or_empty(dir, {"remote", "get-url", first});
  }
  status.head = output_or_empty(dir, {"rev-parse", "--short", "HEAD"});
  std::error_code ec;
  if (!status.top_level.empty() &&
      std::filesystem::is_regular_file(std::filesystem::path(status.top_level) / ".gitmodules",
                                       ec)) {
    GitCall call;
    call.args = {"config",       "-z",
                 "--file",       status.top_level + "/.gitmodules",
                 "--get-regexp", "^submodule\\..*\\.path$"};
    if (auto out = run_git_raw(dir, call))
      for (std::string_view rec : nul_records(out->out))
        if (const size_t nl = rec.find('\n'); nl != std::string_view::npos)
          status.submodules.emplace_back(rec.substr(nl + 1));
  }
  return status;
}

}  // namespace

std::string branch_from_status_header(std::string_view line) {
  while (line.starts_with("## ")) line.remove_prefix(3);
  // An unborn branch may already have an upstream ("No commits yet on main...origin/main"),
  // so the unborn form is recognised before the upstream's three dots are cut.
  constexpr std::string_view kUnborn = "No commits yet on ";
  if (const size_t at = line.find(kUnborn); at != std::string_view::npos) {
    std::string_view rest = line.substr(at + kUnborn.size());
    if (const size_t dots = rest.find("..."); dots != std::string_view::npos)
      rest = rest.substr(0, dots);
    return std::string(common::trim(rest));
  }
  if (const size_t dots = line.find("..."); dots != std::string_view::npos)
    return std::string(line.substr(0, dots));
  line = common::trim_start(line);
  size_t end = 0;
  while (end < line.size() && !common::is_white_space(static_cast<unsigned char>(line[end]))) ++end;
  return std::string(line.substr(0, end));
}

RepoStatus repo_status(const std::string& dir) {
  StatusCache& cache = status_cache();
  const auto now = common::clock().steady_now();
  {
    std::lock_guard lock(cache.mutex);
    auto it = cache.entries.find(dir);
    // A stamp in the future (a clock that stepped back) still counts as fresh.
    if (it != cache.entries.end() &&
        (it->second.checked_at > now || now - it->second.checked_at < kRepoStatusMaxAge))
      return it->second;
  }
  RepoStatus fresh = compute_status(dir);
  fresh.checked_at = common::clock().steady_now();
  std::lock_guard lock(cache.mutex);
  cache.entries[dir] = fresh;
  return fresh;
}

bool is_git_repo(const std::string& dir) { return repo_status(dir).is_git; }

void forget_repo_status(const std::string& dir) {
  std::lock_guard lock(status_cache().mutex);
  status_cache().entries.erase(dir);
}

void forget_all_repo_statuses() {
  std::lock_guard lock(status_cache().mutex);
  status_cache().entries.clear();
}

std::string head_commit_short(const std::string& dir) {
  RepoStatus status = repo_status(dir);
  if (!status.head.empty()) return status.head;
  return output_or_empty(dir, {"rev-parse", "--short", "HEAD"});
}

std::vector<std::string> staged_file_names(const std::string& dir) {
  return z_list(dir, {"diff", "--cached", "--name-only", "-z"});
}

std::vector<std::string> untracked_files(const std::string& dir) {
  return z_list(dir, {"ls-files", "--others", "--exclude-standard", "-z"});
}

std::pair<int64_t, int64_t> sum_numstat(std::string_view output) {
  int64_t lines = 0;
  int64_t files = 0;
  for (std::string_view line : output_lines(output)) {
    const size_t t1 = line.find('\t');
    if (t1 == std::string_view::npos) continue;
    const size_t t2 = line.find('\t', t1 + 1);
    if (t2 == std::string_view::npos) continue;
    ++files;
    lines = common::saturating_add(lines, read_count(line.substr(0, t1)));
    lines = common::saturating_add(lines, read_count(line.substr(t1 + 1, t2 - t1 - 1)));
  }
  return {lines, files};
}

std::pair<int64_t, int64_t> staged_change_size(const std::string& dir) {
  auto out = run_git(dir, {"diff", "--cached", "--numstat"});
  if (!out) return {0, 0};
  return sum_numstat(*out);
}

int64_t count_unstaged_diff_lines(const std::string& dir) {
  auto out = run_git(dir, {"diff", "--numstat"});
  if (!out) return 0;
  return sum_numstat(*out).first;
}

}  // namespace palimar::git
