#include "git/git_runner.h"

#include <algorithm>

#include "common/text.h"
#include "platform/process.h"

namespace palimar::git {

namespace {

// Where the subcommand stands among the caller's arguments: after git's own options, of
// which "-c" and "-C" take the next argument as their value.
size_t subcommand_at(const std::vector<std::string>& args) {
  size_t i = 0;
  while (i < args.size() && args[i].starts_with("-"))
    i += (args[i] == "-c" || args[i] == "-C") ? 2 : 1;
  return i;
}

// Subcommands that would run a diff driver the repository names.
bool shows_diffs(std::string_view sub) { return sub == "diff" || sub == "log" || sub == "show"; }

}  // namespace

Result<GitOutput> run_git_raw(const std::string& dir, const GitCall& call) {
  platform::ProcessOptions options;
  // Nothing the repository configures may run or change what is read: a file-system
  // monitor program, an external diff or a textconv filter is the repository's own code,
  // and a filter could hide content from a scan.
  options.argv = {"git", "-C", dir, "-c", "core.fsmonitor=false"};
  const size_t sub = subcommand_at(call.args);
  options.argv.insert(
      options.argv.end(), call.args.begin(),
      call.args.begin() + static_cast<std::ptrdiff_t>(std::min(sub + 1, call.args.size())));
  if (sub < call.args.size() && shows_diffs(call.args[sub])) {
    options.argv.emplace_back("--no-ext-diff");
    options.argv.emplace_back("--no-textconv");
  }
  if (sub + 1 < call.args.size())
    options.argv.insert(options.argv.end(),
                        call.args.begin() + static_cast<std::ptrdiff_t>(sub + 1), call.args.end());
  options.unset_env = {"GIT_EXTERNAL_DIFF"};
  // A prompt for credentials or a pager would wait for a terminal that is not there, and
  // translated messages could not be parsed.
  options.env = {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_PAGER", "cat"}, {"LC_ALL", "C"}};
  if (call.read_only) options.env.emplace_back("GIT_OPTIONAL_LOCKS", "0");
  options.env.insert(options.env.end(), call.env.begin(), call.env.end());
  options.timeout = call.timeout;
  options.max_output = call.max_output;
  options.new_session = true;
  auto run = platform::run_process(options);
  if (!run) return make_error("无法调用 git：" + run.error());
  if (run->timed_out) return make_error(ErrorCode::kTimedOut, "git 命令超时");
  if (!run->succeeded()) {
    std::string err(common::trim(common::lossy_utf8(run->err)));
    if (err.empty()) return make_error(ErrorCode::kUnexplained, "git 命令执行失败");
    return make_error(std::move(err));
  }
  return GitOutput{common::lossy_utf8(run->out), run->out_truncated};
}

Result<std::string> run_git(const std::string& dir, std::vector<std::string> args) {
  GitCall call;
  call.args = std::move(args);
  auto out = run_git_raw(dir, call);
  PALIMAR_TRY(out);
  return std::string(common::trim(out->out));
}

std::string staging_failed_error(std::string_view cause) {
  return "暂存变更失败：" + std::string(cause);
}

std::vector<std::string_view> output_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (last) break;
    start = end + 1;
  }
  return lines;
}

std::vector<std::string_view> nul_records(std::string_view text) {
  std::vector<std::string_view> records;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\0', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) records.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return records;
}

}  // namespace palimar::git
