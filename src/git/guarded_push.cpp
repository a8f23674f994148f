#include "git/guarded_push.h"

#include <set>
#include <tuple>

#include "common/ascii_case.h"
#include "common/text.h"
#include "git/git_runner.h"
#include "git/guard_hooks.h"
#include "git/ledger_records.h"
#include "git/repo_status.h"
#include "git/secret_rules.h"
#include "git/secret_scan.h"
#include "store/ledger.h"

namespace palimar::git {
namespace {

constexpr size_t kMaxPatchBytes = size_t{512} << 20;

struct Patch {
  std::string text;
  bool complete = true;
};

// Each outgoing commit's own patch: a credential added in one commit and removed in a
// later one is still on the way out, although the range's net diff no longer shows it.
Patch commit_patches(const std::string& dir, std::vector<std::string> range) {
  GitCall call;
  call.args = {"-c",         "core.quotePath=false", "log",         "-p",
               "--no-color", "--no-ext-diff",        "--unified=0", "--format=commit %H"};
  call.args.insert(call.args.end(), range.begin(), range.end());
  call.max_output = kMaxPatchBytes;
  call.timeout = std::chrono::minutes(3);
  auto out = run_git_raw(dir, call);
  if (!out) return {{}, false};
  return {std::move(out->out), !out->truncated};
}

std::vector<std::string> changed_paths(const std::string& dir, std::vector<std::string> range) {
  GitCall call;
  call.args = {"-c", "core.quotePath=false", "log", "--name-only", "-z", "--format="};
  call.args.insert(call.args.end(), range.begin(), range.end());
  call.timeout = std::chrono::minutes(1);
  std::vector<std::string> paths;
  auto out = run_git_raw(dir, call);
  if (!out) return paths;
  for (std::string_view rec : nul_records(out->out)) {
    std::string_view p = common::trim(rec);
    if (p.empty()) continue;
    bool seen = false;
    for (const std::string& q : paths)
      if (common::equals_ascii_ci(q, p)) seen = true;
    if (!seen) paths.emplace_back(p);
  }
  return paths;
}

struct Upstream {
  std::string remote;  // the upstream's remote name
  std::string branch;  // the branch on that remote
};

std::optional<Upstream> upstream_of(const std::string& dir, const std::string& branch) {
  if (branch.empty() || branch == "HEAD") return std::nullopt;
  auto remote = run_git(dir, {"config", "--get", "branch." + branch + ".remote"});
  auto merge = run_git(dir, {"config", "--get", "branch." + branch + ".merge"});
  if (!remote || !merge || remote->empty() || merge->empty()) return std::nullopt;
  // The upstream must resolve too; a configured but never fetched one counts as none.
  if (!run_git(dir, {"rev-parse", "--verify", "-q", "@{u}"})) return std::nullopt;
  std::string b = *merge;
  if (b.starts_with("refs/heads/")) b = b.substr(11);
  return Upstream{*remote, b};
}

std::string describe_hits(const std::vector<SecretHit>& hits) {
  std::string list;
  for (size_t i = 0; i < hits.size() && i < 3; ++i) {
    if (i) list += "；";
    list += hits[i].file + ":" + std::to_string(hits[i].line) + " " + hits[i].rule;
  }
  return "推送前扫描命中 " + std::to_string(hits.size()) + " 处敏感内容：" + list;
}

}  // namespace

OrderedJson commit_outcome_to_json(const CommitOutcome& outcome) {
  OrderedJson j;
  j["ok"] = outcome.ok;
  j["message"] = outcome.message;
  j["commitHash"] = outcome.commit_hash;
  return j;
}

Result<CommitOutcome> push_to_remote(const store::Project& project) {
  const std::string& dir = project.path;
  if (!is_git_repo(dir)) return make_error("该项目不是 Git 仓库。");
  const RepoStatus status = repo_status(dir);
  if (status.remote_url.empty()) return make_error("该项目没有配置 Git remote，无法推送。");

  // The commit that is scanned is the commit that is pushed, even if HEAD moves meanwhile.
  auto head = run_git(dir, {"rev-parse", "--verify", "-q", "HEAD^{commit}"});
  if (!head || head->empty()) return make_error("无法确定当前分支，推送失败。");
  auto branch_name = run_git(dir, {"symbolic-ref", "-q", "--short", "HEAD"});
  const std::string branch = branch_name ? *branch_name : std::string();
  const std::optional<Upstream> upstream = upstream_of(dir, branch);

  std::string remote;
  if (upstream) {
    remote = upstream->remote;
  } else {
    auto remotes = run_git(dir, {"remote"});
    if (remotes && !remotes->empty()) remote = std::string(output_lines(*remotes).front());
  }
  auto url = run_git(dir, {"remote", "get-url", remote});
  const std::string remote_url = url ? *url : status.remote_url;

  std::vector<Patch> patches;
  std::vector<std::string> paths;
  if (upstream) {
    const std::vector<std::string> range = {"@{u}.." + *head};
    patches.push_back(commit_patches(dir, range));
    paths = changed_paths(dir, range);
  } else {
    // Without an upstream: every commit the remote does not have yet, and the last 20.
    const std::vector<std::string> unseen = {*head, "--not", "--remotes=" + remote};
    const std::vector<std::string> recent = {"-n", "20", *head};
    patches.push_back(commit_patches(dir, unseen));
    patches.push_back(commit_patches(dir, recent));
    paths = changed_paths(dir, unseen);
    for (std::string& p : changed_paths(dir, recent)) {
      bool seen = false;
      for (const std::string& q : paths)
        if (common::equals_ascii_ci(q, p)) seen = true;
      if (!seen) paths.push_back(std::move(p));
    }
  }
  for (const Patch& p : patches)
    if (!p.complete) return make_error("推送前扫描未能完成（无法读取待推送的提交），已阻止推送。");

  std::vector<SecretHit> hits;
  std::set<std::tuple<std::string, uint64_t, std::string>> seen;
  for (const Patch& p : patches)
    for (SecretHit& h : scan_diff_for_secrets(p.text))
      if (seen.emplace(h.file, h.line, h.rule).second) hits.push_back(std::move(h));
  for (const std::string& path : paths)
    if (is_sensitive_file(path)) hits.push_back(sensitive_file_hit(path));
  if (!hits.empty()) {
    const std::string message = describe_hits(hits);
    (void)record_security_event(project.name, "推送被安全扫描阻断", message);
    return make_error(message);
  }

  std::string target_branch = upstream ? upstream->branch : branch;
  if (target_branch.empty() || remote.empty()) return make_error("无法确定当前分支，推送失败。");
  GitCall push;
  push.read_only = false;
  push.args = {"push", remote, *head + ":refs/heads/" + target_branch};
  push.env = {{"PALIMAR_ALLOW_PUSH", std::string(kAllowPushValue)}};
  push.timeout = std::chrono::minutes(5);
  auto pushed = run_git_raw(dir, push);
  if (!pushed) {
    if (pushed.error() == "git 命令执行失败") return make_error("git push 执行失败");
    return make_error(pushed.error());
  }
  if (!upstream) {
    // What `push -u` would have done for a branch pushed by name.
    GitCall track;
    track.read_only = false;
    track.args = {"branch", "--set-upstream-to=" + remote + "/" + target_branch, branch};
    (void)run_git_raw(dir, track);
  }

  auto short_head = run_git(dir, {"rev-parse", "--short", *head});
  const std::string short_hash = short_head ? *short_head : std::string();
  store::LedgerEntry entry;
  entry.kind = "push_result";
  entry.timestamp = now_rfc3339();
  entry.project = project.name;
  entry.agent = "Palimar";
  entry.summary = "受控推送到 " + remote_url;
  entry.version_tag = short_hash;
  entry.source = "ruduzered";
  (void)store::append_ledger_entry(entry);
  forget_repo_status(dir);
  return CommitOutcome{true, "已受控推送到 " + remote_url + "（" + short_hash + "）", short_hash};
}

}  // namespace palimar::git
