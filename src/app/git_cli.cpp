/*
 * Runs git as a child process and reduces its text output to a few values. Every command goes
 * through run_git, and a failed one leaves the default values in place instead of raising an
 * error. The status cache is the only shared state; its mutex guards the map but is not held while
 * git runs.
 */
#include "app/git_cli.h"

#include <charconv>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "common/clock.h"
#include "platform/process.h"

namespace palimar::app {
namespace {

constexpr std::chrono::seconds kGitTimeout{20};

// "-C" makes git work in the directory without changing this process's own. A run that did not
// start and one that did not succeed both give nothing.
std::optional<std::string> run_git(const std::string& dir, std::vector<std::string> args) {
  platform::ProcessOptions options;
  options.argv = {"git", "-C", dir};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  // A prompt for credentials or a pager would wait for a terminal that is not there.
  options.env = {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_PAGER", "cat"}, {"LC_ALL", "C"}};
  options.timeout = kGitTimeout;
  auto run = platform::run_process(options);
  if (!run || !run->succeeded()) return std::nullopt;
  return std::move(run->out);
}

// Keeps empty parts and always returns at least one, so front() is valid even for empty text:
// "a\n" gives "a" and "". The parts are views, so the text must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(sep, start);
    parts.push_back(
        text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

// "+12" is 12; "-", "12x", an empty field and a number too large for int64_t are 0.
int64_t read_count(std::string_view field) {
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
  if (ec != std::errc() || end != field.data() + field.size() || field.empty()) return 0;
  return v;
}

struct CacheEntry {
  RepoStatus status;
  std::chrono::steady_clock::time_point at;
};
struct StatusCache {
  std::mutex mutex;
  std::map<std::string, CacheEntry, std::less<>> entries;
};
StatusCache& status_cache() {
  static StatusCache c;
  return c;
}

}  // namespace

RepoStatus read_repo_status(const std::string& dir) {
  RepoStatus status;
  // One call gives work-tree membership, branch, head and tracked changes.
  auto out = run_git(dir, {"status", "--porcelain=v2", "--branch", "--untracked-files=no"});
  if (!out) return status;
  status.is_git = true;
  for (std::string_view line : split(*out, '\n')) {
    if (line.starts_with("# branch.head ")) {
      const std::string_view head = line.substr(14);
      if (head != "(detached)") status.branch = std::string(head);
    } else if (line.starts_with("# branch.oid ")) {
      const std::string_view oid = line.substr(13);
      // Before the first commit git writes "(initial)" here, and head_short stays empty.
      if (oid != "(initial)") status.head_short = std::string(oid.substr(0, 7));
    } else if (!line.empty() && line.front() != '#') {
      // Headers start with '#', so any other line is a changed entry. Untracked files were left
      // out by the option above.
      status.dirty = true;
    }
  }
  if (auto remotes = run_git(dir, {"remote", "-v"})) {
    // A line reads name, tab, URL, blank, "(fetch)"; cutting at the last blank leaves the URL.
    // Without remotes the one empty line has a single field, and remote stays empty.
    std::string_view first = split(*remotes, '\n').front();
    const auto parts = split(first, '\t');
    if (parts.size() >= 2) {
      std::string_view url = parts[1];
      if (const size_t sp = url.rfind(' '); sp != std::string_view::npos) url = url.substr(0, sp);
      status.remote = std::string(url);
    }
  }
  return status;
}

RepoStatus cached_repo_status(const std::string& dir) {
  StatusCache& cache = status_cache();
  const auto now = common::clock().steady_now();
  {
    std::lock_guard lock(cache.mutex);
    auto it = cache.entries.find(dir);
    // A stamp later than the present reading counts as stale, so a clock that stepped back cannot
    // keep an entry alive.
    if (it != cache.entries.end() && now >= it->second.at && now - it->second.at < kRepoStatusAge)
      return it->second.status;
  }
  // Runs unlocked, so a slow repository does not hold up callers asking for others. Two callers
  // may read the same directory at once; the later store wins. A failed read is kept like any
  // other.
  RepoStatus fresh = read_repo_status(dir);
  std::lock_guard lock(cache.mutex);
  cache.entries[dir] = CacheEntry{fresh, common::clock().steady_now()};
  return fresh;
}

void clear_repo_status_cache() {
  std::lock_guard lock(status_cache().mutex);
  status_cache().entries.clear();
}

int64_t sum_numstat_lines(std::string_view output) {
  int64_t total = 0;
  for (std::string_view line : split(output, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto fields = split(line, '\t');
    // "3\t1\ta.txt" and "-\t-\tlogo.png" together give 4; the empty part after the last newline
    // has one field and is skipped.
    if (fields.size() < 3) continue;
    total += read_count(fields[0]) + read_count(fields[1]);
  }
  return total;
}

int64_t count_unstaged_diff_lines(const std::string& dir) {
  auto out = run_git(dir, {"diff", "--numstat"});
  return out ? sum_numstat_lines(*out) : 0;
}

int64_t count_staged_diff_lines(const std::string& dir) {
  auto out = run_git(dir, {"diff", "--cached", "--numstat"});
  return out ? sum_numstat_lines(*out) : 0;
}

}  // namespace palimar::app
