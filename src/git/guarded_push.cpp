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
  call.args = {"-c",          "core.quotePath=false", "log", "-p", "--no-color", "--text",
               "--unified=0", "--format=commit %H"};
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

std::string config_value(const std::string& dir, const std::string& key) {
  auto v = run_git(dir, {"config", "--get", key});
  return v ? std::move(*v) : std::string();
}

std::string short_branch(std::string ref) {
  if (ref.starts_with("refs/heads/")) ref.erase(0, 11);
  return ref;
}

// Where `git push` with no arguments would send the current branch, by git's own rules:
// the push remote from branch.<name>.pushRemote, remote.pushDefault, the upstream's
// remote, then "origin"; the remote branch from push.default. The one departure is a
// branch with no upstream, which goes to its own name and gets that as its upstream, as
// `push -u` would; git itself would refuse it.
struct Destination {
  std::string remote;
  std::string branch;
  // The remote branch is the configured upstream, so the range to scan is @{u}..HEAD.
  bool is_upstream = false;
  bool set_upstream = false;
  // Why git's rules give no destination; said after the scan, so a blocked scan is still
  // reported as the block.
  std::string refusal;
};

Result<Destination> push_destination(const std::string& dir, const std::string& branch) {
  std::string up_remote = config_value(dir, "branch." + branch + ".remote");
  std::string up_branch = short_branch(config_value(dir, "branch." + branch + ".merge"));
  // "." tracks a local branch: nothing on a remote is its upstream.
  const bool has_upstream = !up_remote.empty() && up_remote != "." && !up_branch.empty();
  if (!has_upstream) up_remote.clear();

  std::string remote = config_value(dir, "branch." + branch + ".pushRemote");
  if (remote.empty()) remote = config_value(dir, "remote.pushDefault");
  if (remote.empty()) remote = up_remote;
  if (remote.empty()) {
    auto listed = run_git(dir, {"remote"});
    // The names are views into this text, so it has to outlive them.
    const std::string listed_text = listed ? *listed : std::string();
    const auto names = output_lines(listed_text);
    for (std::string_view n : names)
      if (n == "origin") remote = "origin";
    if (remote.empty() && !names.empty()) remote = std::string(names.front());
  }
  if (remote.empty()) return make_error("该项目没有配置 Git remote，无法推送。");

  Destination d{remote, branch, false, !has_upstream, {}};
  auto refuse = [&d](std::string why) {
    d.is_upstream = d.set_upstream = false;
    d.refusal = std::move(why);
    return d;
  };
  if (branch.empty()) return refuse("无法确定当前分支，推送失败。");
  std::string mode = config_value(dir, "push.default");
  if (mode.empty()) mode = "simple";
  const std::string refusal_tail = "，已拒绝推送。";
  if (mode == "nothing")
    return refuse("该仓库设置了 push.default=nothing，Git 不会推送未指明目标的分支" + refusal_tail);
  if (mode != "simple" && mode != "upstream" && mode != "tracking" && mode != "current" &&
      mode != "matching")
    return refuse("该仓库的 push.default 值无效：" + mode + refusal_tail);

  // "matching" would also push every other branch of the same name, none of them scanned:
  // only the current one goes, to its own name.
  if (!has_upstream || mode == "current" || mode == "matching") return d;
  const bool triangular = remote != up_remote;
  if (mode == "upstream" || mode == "tracking") {
    if (triangular)
      return refuse("当前分支 " + branch + " 的上游在 " + up_remote + "，推送目标却是 " + remote +
                    "；按 push.default=" + mode + "，Git 不会推送" + refusal_tail);
    d.branch = up_branch;
    d.is_upstream = true;
    return d;
  }
  // simple: to a remote other than the upstream's it acts as current.
  if (triangular) return d;
  if (up_branch != branch)
    return refuse("当前分支 " + branch + " 的上游是 " + up_remote + "/" + up_branch +
                  "，名称不同；按 push.default=simple，Git 不会推送到不同名的分支" + refusal_tail +
                  "如确要推送到 " + up_branch + "，请把该仓库的 push.default 设为 upstream。");
  d.is_upstream = true;
  return d;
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
  auto destination = push_destination(dir, branch);
  PALIMAR_TRY(destination);
  const std::string& remote = destination->remote;
  auto url = run_git(dir, {"remote", "get-url", remote});
  const std::string remote_url = url ? *url : status.remote_url;
  // The upstream must resolve for its range to stand for what is sent; a configured but
  // never fetched one counts as none.
  const bool upstream_range =
      destination->is_upstream && run_git(dir, {"rev-parse", "--verify", "-q", "@{u}"});

  std::vector<Patch> patches;
  std::vector<std::string> paths;
  if (upstream_range) {
    const std::vector<std::string> range = {"@{u}.." + *head};
    patches.push_back(commit_patches(dir, range));
    paths = changed_paths(dir, range);
  } else {
    // Every commit the push remote does not have yet and, without an upstream, the last 20.
    const std::vector<std::string> unseen = {*head, "--not", "--remotes=" + remote};
    const std::vector<std::string> recent = {"-n", "20", *head};
    patches.push_back(commit_patches(dir, unseen));
    paths = changed_paths(dir, unseen);
    const bool window = destination->set_upstream || !destination->refusal.empty();
    if (window) patches.push_back(commit_patches(dir, recent));
    for (std::string& p : window ? changed_paths(dir, recent) : std::vector<std::string>{}) {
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

  if (!destination->refusal.empty()) return make_error(destination->refusal);
  const std::string& target_branch = destination->branch;
  GitCall push;
  push.read_only = false;
  push.args = {"push", remote, *head + ":refs/heads/" + target_branch};
  push.env = {{"PALIMAR_ALLOW_PUSH", std::string(kAllowPushValue)}};
  push.timeout = kHookedCallTimeout;
  auto pushed = run_git_raw(dir, push);
  if (!pushed) {
    if (pushed.code() == ErrorCode::kUnexplained) return make_error("git push 执行失败");
    return pushed.failure();
  }
  if (destination->set_upstream) {
    // What `push -u` would have done; a pinned commit cannot carry the option itself.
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
  (void)store::append_program_entry(std::move(entry));
  forget_repo_status(dir);
  return CommitOutcome{true, "已受控推送到 " + remote_url + "（" + short_hash + "）", short_hash};
}

}  // namespace palimar::git
