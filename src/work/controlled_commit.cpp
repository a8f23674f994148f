#include "work/controlled_commit.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include "common/clock.h"
#include "common/text.h"
#include "common/time.h"
#include "git/git_runner.h"
#include "git/ledger_records.h"
#include "git/repo_status.h"
#include "store/ledger.h"

namespace palimar::work {
namespace {

namespace fs = std::filesystem;

std::string n(int64_t v) { return std::to_string(v); }

fs::path canonical_or(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? p.lexically_normal() : c;
}

bool lies_within(const fs::path& target, const fs::path& root) {
  auto t = target.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++t) {
    if (r->empty()) continue;  // a trailing separator
    if (t == target.end() || *t != *r) return false;
  }
  return true;
}

// Per repository: the index belongs to one run from the check that it is clean to the commit.
// One table per process, as a repository's index is shared by every caller; it holds
// nothing a test can see, and is never emptied, since a held lock must stay the same one.
std::mutex& repository_mutex(const std::string& root) {
  static std::mutex table_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> table;
  std::lock_guard lock(table_mutex);
  auto& slot = table[root];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

// Staging and committing run the repository's own hooks and filters, which may take as
// long as a test suite.
Status git_write(const std::string& dir, std::vector<std::string> args) {
  git::GitCall call;
  call.args = std::move(args);
  call.read_only = false;
  call.timeout = git::kHookedCallTimeout;
  auto out = git::run_git_raw(dir, call);
  PALIMAR_TRY(out);
  return {};
}

std::string head_id(const std::string& dir) {
  auto head = git::run_git(dir, {"rev-parse", "-q", "--verify", "HEAD^{commit}"});
  return head ? *head : std::string();
}

// Puts the index back as it was before the run staged anything, however the run ends,
// unless a commit was made: a half-finished run must not leave the next one facing a
// staged change that is not the user's. The run only starts with nothing staged, so
// "as it was" is HEAD's tree, or an empty index before the first commit.
class IndexRestore {
 public:
  explicit IndexRestore(const std::string& dir) : dir_(dir), head_(head_id(dir)) {}
  IndexRestore(const IndexRestore&) = delete;
  IndexRestore& operator=(const IndexRestore&) = delete;
  ~IndexRestore() {
    if (done_ || head_id(dir_) != head_) return;
    git::GitCall call;
    call.read_only = false;
    call.timeout = std::chrono::minutes(5);
    call.args = head_.empty() ? std::vector<std::string>{"read-tree", "--empty"}
                              : std::vector<std::string>{"reset", "-q"};
    // A reset that cannot read what it compares (a damaged object) still leaves the
    // index alone; reading HEAD's tree needs no file contents.
    if (!git::run_git_raw(dir_, call) && !head_.empty()) {
      call.args = {"read-tree", head_};
      (void)git::run_git_raw(dir_, call);
    }
    git::forget_repo_status(dir_);
  }
  void committed() { done_ = true; }

 private:
  std::string dir_;
  std::string head_;
  bool done_ = false;
};

uint64_t commits_in_last_hour(const std::vector<store::LedgerEntry>& entries) {
  const auto now = common::clock().now();
  uint64_t count = 0;
  for (const auto& e : entries) {
    if (e.kind != "commit_result") continue;
    auto t = common::parse_rfc3339(e.timestamp);
    if (!t) continue;
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - *t).count();
    if (age < 3600) ++count;
  }
  return count;
}

}  // namespace

std::optional<std::string> non_blank_message(const std::optional<std::string>& text) {
  if (!text || common::is_blank(*text)) return std::nullopt;
  return text;
}

std::string commit_failed_error(std::string_view cause) {
  return "提交失败：" + std::string(cause);
}

std::vector<std::string> describe_secret_hits(const std::vector<git::SecretHit>& hits) {
  std::vector<std::string> out;
  for (size_t i = 0; i < hits.size() && i < 5; ++i)
    out.push_back(hits[i].file + ":" + std::to_string(hits[i].line) + " " + hits[i].rule);
  return out;
}

Result<std::string> checked_commit_path(const std::string& root_dir, const std::string& listed) {
  const std::string illegal = "提交建议包含非法路径：" + listed;
  // Agents on either platform write "\" as well as "/"; here both separate components.
  const std::string path = common::replace_all(common::trim(listed), "\\", "/");
  if (path.empty() || path[0] == '-') return make_error(illegal);
  const fs::path root = canonical_or(fs::path(root_dir));
  const fs::path joined = fs::path(root_dir) / path;
  std::error_code ec;
  fs::path target = fs::weakly_canonical(joined, ec);
  if (ec) target = joined.lexically_normal();
  if (!lies_within(target, root)) return make_error("提交建议路径越出项目目录：" + listed);
  // The root itself would stage the whole work tree.
  if (target.lexically_relative(root) == fs::path(".") || target == root)
    return make_error(illegal);
  return path;
}

Status record_commit_result(const std::string& project_name, const std::string& message,
                            const std::string& short_hash, const std::vector<std::string>& files,
                            int64_t lines, int64_t file_count) {
  store::LedgerEntry e;
  e.kind = "commit_result";
  e.timestamp = git::now_rfc3339();
  e.project = project_name;
  e.agent = "Palimar";
  e.summary = message;
  e.version_tag = short_hash;
  e.files_touched = files;
  e.change_scale = store::ChangeScale{lines, file_count};
  e.message = message;
  auto id = store::append_program_entry(std::move(e));
  PALIMAR_TRY(id);
  return {};
}

Result<CommitOutcome> run_controlled_commit(const store::Project& project, const Proposal& proposal,
                                            const store::Config& config,
                                            const std::optional<std::string>& message_override,
                                            bool auto_mode) {
  if (proposal.decision == "block")
    return make_error("变更规模超出阈值（" + n(proposal.lines) + " 行 / " + n(proposal.files) +
                      " 文件），已被阈值引擎阻断。请拆分后重新提交建议。");
  const std::string& dir = project.path;
  if (!git::is_git_repo(dir)) return make_error("该项目不是 Git 仓库，无法执行提交。");
  std::lock_guard repo_lock(repository_mutex(canonical_or(fs::path(dir)).string()));
  if (commits_in_last_hour(*store::read_ledger()) >=
      static_cast<uint64_t>(config.max_commits_per_hour))
    return make_error("已触发频率上限（每小时最多 " + n(config.max_commits_per_hour) +
                      " 次提交），请稍后再试。");
  if (!git::staged_file_names(dir).empty())
    return make_error(
        "暂存区已有其他改动。请先提交或取消暂存，再审批这条建议，避免把无关文件混进提交。");
  if (proposal.file_list.empty())
    return make_error("提交建议没有文件列表，已拒绝暂存（不会退回 git add -A）。");
  std::vector<std::string> args{"--literal-pathspecs", "add", "-A", "--"};
  for (const std::string& listed : proposal.file_list) {
    auto path = checked_commit_path(dir, listed);
    PALIMAR_TRY(path);
    args.push_back(std::move(*path));
  }
  IndexRestore restore(dir);
  if (Status s = git_write(dir, args); !s) return make_error(git::staging_failed_error(s.error()));
  const std::vector<std::string> staged = git::staged_file_names(dir);
  if (staged.empty()) return make_error("暂存区没有可提交的变更。");
  const auto [lines, files] = git::staged_change_size(dir);
  if (lines > config.split_above_lines || files > config.split_above_files) {
    return make_error("实际暂存规模 " + n(lines) + " 行 / " + n(files) + " 文件，超过拆分阈值（" +
                      n(config.split_above_lines) + " 行 / " + n(config.split_above_files) +
                      " 文件），已阻断。");
  }
  if (auto_mode && (lines > config.auto_allow_max_lines || files > config.auto_allow_max_files)) {
    const std::string text =
        "实际规模 " + n(lines) + " 行 / " + n(files) + " 文件，超出自动阈值，已转为人工确认";
    (void)record_proposal_decision(proposal.id, {"pending", "", "", text});
    return make_error(text);
  }
  const git::SecretScanReport report = git::scan_staged_changes(dir, project.name);
  if (!report.clean()) {
    std::string listed;
    for (const std::string& hit : describe_secret_hits(report.hits))
      listed += (listed.empty() ? "" : "；") + hit;
    // A scan that could not read the change found nothing because it saw nothing.
    std::string text;
    if (report.hits.empty())
      text = "提交前敏感扫描未能完成（" + report.incomplete_reason + "），已阻止提交。";
    else
      text = "提交前敏感扫描命中 " + std::to_string(report.hits.size()) + " 处：" + listed;
    if (!report.hits.empty() && report.incomplete)
      text += "；另有部分变更未能扫描（" + report.incomplete_reason + "）";
    (void)git::record_security_event(
        project.name, report.hits.empty() ? "提交前敏感扫描未能完成" : "提交被安全扫描阻断", text);
    (void)record_proposal_decision(proposal.id, {"pending", git::now_rfc3339(), "", text});
    return make_error(text);
  }
  std::string message = non_blank_message(message_override).value_or(proposal.message);
  if (common::is_blank(message)) message = "chore: ostrand checkpoint";
  if (Status s = git_write(dir, {"commit", "-m", message}); !s)
    return make_error(commit_failed_error(s.error()));
  restore.committed();
  git::forget_repo_status(dir);
  const std::string hash = git::head_commit_short(dir);
  (void)record_commit_result(project.name, message, hash, staged, lines, files);
  (void)record_proposal_decision(
      proposal.id,
      {"executed", git::now_rfc3339(), hash, "已提交 " + n(lines) + " 行 / " + n(files) + " 文件"});
  return CommitOutcome{
      true, "已受控提交 " + hash + "（" + n(lines) + " 行 / " + n(files) + " 文件）", hash};
}

}  // namespace palimar::work
