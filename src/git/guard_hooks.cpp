#include "git/guard_hooks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include "common/file_io.h"
#include "common/text.h"
#include "git/git_runner.h"
#include "git/repo_status.h"
#include "store/config.h"

namespace palimar::git {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCommitMarker = "ostrand guard";
constexpr std::string_view kPushMarker = "ostrand push guard";
constexpr std::string_view kCommitBackup = "pre-commit.ostrand-backup";
constexpr std::string_view kPushBackup = "pre-push.ostrand-backup";

// Rules of the secret table that a shell can test: no word anchors, the key marker as
// words. The generic assignment rule stays with the program's own scans.
constexpr std::string_view kHookPattern =
    "BEGIN (RSA |OPENSSH |EC |DSA |PGP )?PRIVATE KEY"
    "|AKIA[0-9A-Z]{16}"
    "|gh[pousr]_[A-Za-z0-9]{36,}"
    "|github_pat_[A-Za-z0-9_]{22,}"
    "|sk-ant-[A-Za-z0-9_-]{20,}"
    "|sk-(proj-|svcacct-|admin-)[A-Za-z0-9_-]{20,}"
    "|sk-[A-Za-z0-9]{20,}"
    "|AIza[0-9A-Za-z_-]{35}"
    "|xox[baprs]-[A-Za-z0-9-]{10,}"
    "|sk_live_[A-Za-z0-9]{10,}";

// Runs the chained foreign hook with our arguments (and our standard input, which a
// pre-push hook reads), failing with its status.
std::string chain_block(std::string_view backup_name) {
  return "BACKUP=\"$(git rev-parse --git-path hooks/" + std::string(backup_name) +
         " 2>/dev/null)\"\n"
         "if [ -n \"$BACKUP\" ] && [ -f \"$BACKUP\" ]; then\n"
         "  if [ -x \"$BACKUP\" ]; then\n"
         "    \"$BACKUP\" \"$@\" || exit $?\n"
         "  else\n"
         "    sh \"$BACKUP\" \"$@\" || exit $?\n"
         "  fi\n"
         "fi\n";
}

bool carries_marker(const fs::path& file, std::string_view marker) {
  auto text = common::read_regular_file_prefix(file, size_t{4} << 20);
  return text && common::is_valid_utf8(*text) && text->find(marker) != std::string::npos;
}

bool exists_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

std::string system_text(const std::error_code& ec) { return ec.message(); }

struct HooksDir {
  fs::path dir;
  // Set when core.hooksPath sends git elsewhere, so hooks written here would never run.
  std::optional<std::string> elsewhere;
};

Result<HooksDir> hooks_dir_of(const std::string& project_dir) {
  auto common_dir =
      run_git(project_dir, {"rev-parse", "--path-format=absolute", "--git-common-dir"});
  PALIMAR_TRY(common_dir);
  HooksDir out;
  out.dir = fs::path(*common_dir) / "hooks";
  auto configured = run_git(project_dir, {"config", "--get", "core.hooksPath"});
  if (configured && !configured->empty()) {
    fs::path target(*configured);
    if (target.is_relative()) {
      auto top = run_git(project_dir, {"rev-parse", "--show-toplevel"});
      target = fs::path(top ? *top : project_dir) / target;
    }
    std::error_code ec;
    const fs::path a = fs::weakly_canonical(target, ec);
    const fs::path b = fs::weakly_canonical(out.dir, ec);
    if (a != b) out.elsewhere = *configured;
  }
  return out;
}

std::string hooks_path_refusal(const std::string& where) {
  return "该仓库的 core.hooksPath 指向 " + where + "，Git 不会运行 Palimar 守卫。";
}

// Whole hook text, written atomically and executable (git skips a hook without the
// execute bit, so a kept non-executable mode would silently disable the guard).
Status write_hook(const fs::path& file, const std::string& text) {
  if (Status s = common::write_file_atomic(file, text, fs::perms(0755)); !s) return s;
  if (::chmod(file.c_str(), 0755) != 0) return make_error(common::errno_text(errno));
  return {};
}

}  // namespace

OrderedJson guard_state_to_json(const GuardState& state) {
  OrderedJson j;
  j["project"] = state.project;
  j["hookPath"] = state.hook_path;
  j["action"] = state.action;
  j["message"] = state.message;
  return j;
}

std::string pre_commit_script(int64_t max_lines, int64_t max_files) {
  std::string s =
      "#!/bin/sh\n"
      "# >>> ostrand guard v1 >>>\n"
      "# Installed by Palimar. Do not edit this block manually.\n"
      "set -f\n"
      "MAX_LINES=" +
      std::to_string(max_lines) +
      "\n"
      "MAX_FILES=" +
      std::to_string(max_files) +
      "\n"
      "# 依赖锁文件由包管理器生成，行数天然巨大，不参与 diff budget；\n"
      "# 它们仍会经过下面的敏感文件/密钥扫描。\n"
      "BUDGET='. :(exclude)*package-lock.json :(exclude)*pnpm-lock.yaml :(exclude)*yarn.lock "
      ":(exclude)*Cargo.lock :(exclude)*npm-shrinkwrap.json'\n"
      "# Nothing the repository configures may run or change what is read here.\n"
      "G='git -c core.fsmonitor=false -c core.quotePath=false'\n"
      "FILES_CHANGED=$($G diff --cached --name-only -z -- $BUDGET | tr -cd '\\000' | wc -c "
      "| tr -d ' ')\n"
      "SHORTSTAT=$($G diff --cached --no-ext-diff --no-textconv --shortstat -- $BUDGET)\n"
      "INS=$(printf '%s\\n' \"$SHORTSTAT\" | sed -n 's/.* \\([0-9][0-9]*\\) insertion.*/\\1/p')\n"
      "DEL=$(printf '%s\\n' \"$SHORTSTAT\" | sed -n 's/.* \\([0-9][0-9]*\\) deletion.*/\\1/p')\n"
      "CHANGED_LINES=$(( ${INS:-0} + ${DEL:-0} ))\n"
      "if [ \"$CHANGED_LINES\" -gt \"$MAX_LINES\" ] || [ \"$FILES_CHANGED\" -gt \"$MAX_FILES\" ]; "
      "then\n"
      "  echo \"\" >&2\n"
      "  echo \"[Palimar] 提交被阻断：规模超出 diff budget（${CHANGED_LINES} 行 / ${FILES_CHANGED} "
      "文件，阈值 ${MAX_LINES} 行 / ${MAX_FILES} 文件）。\" >&2\n"
      "  echo \"[Palimar] 请拆分为单一意图的小提交后重试。\" >&2\n"
      "  exit 1\n"
      "fi\n"
      "STAGED=$(mktemp \"${TMPDIR:-/tmp}/palimar-staged.XXXXXX\") || exit 1\n"
      "trap 'rm -f \"$STAGED\"' EXIT\n"
      "trap 'exit 1' HUP INT TERM\n"
      "# Names are read NUL-separated, so git quotes none of them; a newline inside a name\n"
      "# becomes \\001, so every name is one line and keeps its last component.\n"
      "$G diff --cached --name-only -z | tr '\\n\\000' '\\001\\n' > \"$STAGED\"\n"
      "while IFS= read -r f; do\n"
      "  [ -n \"$f\" ] || continue\n"
      "  base=$(printf '%s' \"${f##*/}\" | tr 'A-Z' 'a-z')\n"
      "  case \"$base\" in\n"
      "    .env.example|.env.sample|.env.template) ;;\n"
      "    .env|.env.*|*.pem|*.key|*.p12|*.pfx|*.keystore|id_rsa|id_ed25519)\n"
      "      echo \"\" >&2\n"
      "      echo \"[Palimar] 提交被阻断：检测到敏感文件 $f。请移出暂存区或加入 .gitignore。\" "
      ">&2\n"
      "      exit 1 ;;\n"
      "  esac\n"
      "done < \"$STAGED\"\n"
      "# Every file is read as text, and only added lines inside hunks count: the headers\n"
      "# run from a file's \"diff --git\" line to its first \"@@\".\n"
      "if $G diff --cached --unified=0 --no-color --no-ext-diff --no-textconv --text | "
      "LC_ALL=C sed -n -e '/^diff --git /,/^@@/d' -e 's/^+//p' | LC_ALL=C grep -aqE '" +
      std::string(kHookPattern) +
      "'; then\n"
      "  echo \"\" >&2\n"
      "  echo \"[Palimar] 提交被阻断：暂存内容疑似包含密钥 / Token。请清理后再提交。\" >&2\n"
      "  exit 1\n"
      "fi\n" +
      chain_block(kCommitBackup) +
      "exit 0\n"
      "# <<< ostrand guard v1 <<<\n";
  return s;
}

std::string pre_push_script() {
  return "#!/bin/sh\n"
         "# >>> ostrand push guard v1 >>>\n"
         "# Installed by Palimar. Pushing is only allowed from the Palimar approval gate.\n"
         "if [ \"${PALIMAR_ALLOW_PUSH:-}\" != \"" +
         std::string(kAllowPushValue) +
         "\" ]; then\n"
         "  echo \"\" >&2\n"
         "  echo \"[Palimar] push 被阻断：请在工作台的「项目与注入」中使用受控推送。\" >&2\n"
         "  echo \"[Palimar] 该守卫对所有 Agent、IDE 和终端一致生效。\" >&2\n"
         "  exit 1\n"
         "fi\n" +
         chain_block(kPushBackup) +
         "exit 0\n"
         "# <<< ostrand push guard v1 <<<\n";
}

Result<GuardState> install_git_guard(const store::Project& project) {
  if (project.guard_disabled)
    return GuardState{project.name, "", "disabled", "该项目已关闭 Git 守卫，未自动安装", ""};
  if (!is_git_repo(project.path)) return make_error("该项目不是 Git 仓库，无法安装 Git 守卫。");
  // A folder inside a repository it is not the root of (a sub-folder, or a plain folder
  // under a home directory kept in git) must not get hooks: they would guard every commit
  // of the outer repository.
  auto top = run_git(project.path, {"rev-parse", "--show-toplevel"});
  PALIMAR_TRY(top);
  if (std::error_code same_ec; !fs::equivalent(*top, project.path, same_ec))
    return make_error("该项目目录不是 Git 仓库的根目录（仓库在 " + *top + "），未安装 Git 守卫。");
  auto hooks = hooks_dir_of(project.path);
  PALIMAR_TRY(hooks);
  if (hooks->elsewhere) return make_error(hooks_path_refusal(*hooks->elsewhere));
  std::error_code ec;
  fs::create_directories(hooks->dir, ec);
  if (ec) return make_error("创建 hooks 目录失败：" + system_text(ec));

  const fs::path commit = hooks->dir / "pre-commit";
  const fs::path push = hooks->dir / "pre-push";
  const bool commit_exists = exists_no_follow(commit);
  const bool commit_foreign = commit_exists && !carries_marker(commit, kCommitMarker);
  const bool push_foreign = exists_no_follow(push) && !carries_marker(push, kPushMarker);
  // A backup already there is the hook we chain; a second foreign hook must not replace
  // it, and must not be overwritten by ours either, so nothing is written at all.
  for (auto [foreign, backup] :
       {std::pair{commit_foreign, kCommitBackup}, std::pair{push_foreign, kPushBackup}}) {
    if (foreign && exists_no_follow(hooks->dir / backup))
      return make_error("备份已有 hook 失败：" + (hooks->dir / backup).string() +
                        " 已存在，请先处理该文件");
  }
  if (commit_foreign) {
    fs::copy_file(commit, hooks->dir / kCommitBackup, ec);
    if (ec) return make_error("备份已有 hook 失败：" + system_text(ec));
  }
  if (push_foreign) {
    fs::copy_file(push, hooks->dir / kPushBackup, ec);
    if (ec) return make_error("备份已有 hook 失败：" + system_text(ec));
  }
  const store::Config config = store::load_config();
  if (Status s =
          write_hook(commit, pre_commit_script(config.split_above_lines, config.split_above_files));
      !s)
    return make_error("写入 pre-commit 失败：" + s.error());
  if (Status s = write_hook(push, pre_push_script()); !s)
    return make_error("写入 pre-push 失败：" + s.error());

  GuardState state{project.name, commit.string(), "installed",
                   "已安装 pre-commit + pre-push 守卫；所有 Agent 的提交与推送都会经过检查", ""};
  if (commit_foreign) {
    state.action = "chained";
    state.message = "已安装 pre-commit + pre-push 守卫，并保留原有 pre-commit（链式调用）";
  } else if (commit_exists) {
    state.action = "updated";
    state.message = "已更新 pre-commit + pre-push 守卫；其他 Agent 与终端同样受推送拦截";
  }
  return state;
}

Result<GuardState> uninstall_git_guard(const store::Project& project) {
  if (!is_git_repo(project.path)) return make_error("该项目不是 Git 仓库。");
  auto hooks = hooks_dir_of(project.path);
  PALIMAR_TRY(hooks);
  int handled = 0;
  for (auto [name, marker, backup_name] : {std::tuple{"pre-commit", kCommitMarker, kCommitBackup},
                                           std::tuple{"pre-push", kPushMarker, kPushBackup}}) {
    const fs::path hook = hooks->dir / name;
    const fs::path backup = hooks->dir / backup_name;
    if (!exists_no_follow(hook) || !carries_marker(hook, marker)) continue;
    if (!exists_no_follow(backup)) {
      if (::unlink(hook.c_str()) != 0)
        return make_error("删除 hook 失败：" + common::errno_text(errno));
    } else if (::rename(backup.c_str(), hook.c_str()) != 0) {
      return make_error("恢复原 hook 失败：" + common::errno_text(errno));
    }
    ++handled;
  }
  GuardState state{
      project.name, (hooks->dir / "pre-commit").string(), "removed",
      handled == 0 ? "该项目没有安装 Palimar Git 守卫"
                   : "已移除 " + std::to_string(handled) + " 个 Palimar Git 守卫；原有 hook 已恢复",
      ""};
  return state;
}

GuardState git_guard_state(const store::Project& project) {
  const RepoStatus status = repo_status(project.path);
  GuardState state{project.name, "", "missing", "", ""};
  if (!status.is_git) {
    state.message = "非 Git 仓库";
    return state;
  }
  // Hooks could not tell this folder's commits from the rest of the repository's, so a
  // sub-folder gets none; say so rather than leave it looking not yet installed.
  if (std::error_code ec;
      !status.top_level.empty() && !fs::equivalent(status.top_level, project.path, ec) && !ec) {
    state.message = "该项目目录不是 Git 仓库的根目录（仓库在 " + status.top_level +
                    "），Git 守卫只能装在仓库根目录，本项目未受守卫";
    state.unguarded = state.message;
    return state;
  }
  bool commit = false;
  bool push = false;
  if (!status.git_dir.empty()) {
    const fs::path dir = fs::path(std::string(common::trim(status.git_dir))) / "hooks";
    state.hook_path = (dir / "pre-commit").string();
    commit = carries_marker(dir / "pre-commit", kCommitMarker);
    push = carries_marker(dir / "pre-push", kPushMarker);
  }
  if (commit || push) {
    // Hooks that git is told to look for elsewhere never run, whatever is in this folder.
    if (auto hooks = hooks_dir_of(project.path); hooks && hooks->elsewhere) {
      state.message = "仓库的 core.hooksPath 指向 " + *hooks->elsewhere + "，守卫不会生效";
      state.unguarded = state.message;
      return state;
    }
  }
  if (commit && push) {
    state.action = "installed";
    state.message = "pre-commit + pre-push 守卫已安装";
  } else if (commit || push) {
    state.action = "partial";
    state.message = "仅安装了一个守卫，建议重新安装以覆盖提交与推送";
  } else {
    state.message = "尚未安装 Git 守卫";
  }
  // A submodule is a repository of its own with its own hooks folder: commits and pushes
  // made inside it pass no guard of ours.
  if (!status.submodules.empty()) {
    std::string names;
    for (const std::string& s : status.submodules) names += (names.empty() ? "" : "、") + s;
    state.unguarded = "子模块（" + names + "）有各自的 hooks，未受 Git 守卫";
    state.message += "；" + state.unguarded;
  }
  return state;
}

}  // namespace palimar::git
