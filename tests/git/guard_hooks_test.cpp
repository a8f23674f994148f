/*
 * Installs the commit and push guard into real Git repositories under a temporary home, then
 * drives them with plain git and checks exit codes, stderr and the files left in the hooks
 * directory. The fixture writes the limits first, because install copies them into the hook text,
 * then builds a repository with a local bare one as its remote. A refused commit leaves its file
 * staged, so the tests reset before trying the next one. Remembered repository statuses are
 * dropped around each test, and again inside tests that change what Git would report about a
 * repository already looked at.
 */
#include "git/guard_hooks.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "git/git_test_support.h"
#include "git/repo_status.h"
#include "support/git_repo_fixture.h"
#include "support/temp_home.h"

namespace palimar::git {
namespace {

namespace fs = std::filesystem;
using namespace palimar::testing;

// The pre-commit budget comes from splitAboveLines and splitAboveFiles: 5 lines and 2 files here,
// the same numbers the refusal message prints as its threshold. One short file is enough to cross
// the line limit.
constexpr const char* kConfig =
    R"({"autoAllowMaxLines":2,"autoAllowMaxFiles":1,"splitAboveLines":5,"splitAboveFiles":2,)"
    R"("maxCommitsPerHour":6,"blockPush":true})";

class GuardHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    forget_all_repo_statuses();
    write_text(home.data_dir() / "config.json", kConfig);
    repo = home.path() / "proj";
    make_git_repo(repo, (home.path() / "remote.git").string());
    git_in(home.path(), {"init", "-q", "--bare", (home.path() / "remote.git").string()});
    project.id = "p1";
    project.name = "proj";
    project.path = repo.string();
  }
  void TearDown() override { forget_all_repo_statuses(); }

  fs::path hooks() const { return repo / ".git" / "hooks"; }
  // Commits without --no-verify, so the installed hook decides the exit code, and returns the
  // result instead of asserting success. After a refusal the file is still in the index; without a
  // reset the next commit would be judged together with it.
  platform::ProcessResult commit_file(const std::string& name, const std::string& text) {
    write_text(repo / name, text);
    git_in(repo, {"add", name});
    return git_run(repo, {"commit", "-q", "-m", "c"});
  }

  TempHome home;
  fs::path repo;
  store::Project project;
};

// Builds n newline-terminated lines, so a new file holding lines(6) adds exactly 6 lines to the
// staged diff. Zero gives an empty string.
std::string lines(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

// One guard is walked through its states in order, each step starting from the files the previous
// one left: installed, updated, partial, disabled.
TEST_F(GuardHooksTest, InstallUpdateStateAndExecutableHooks) {
  auto first = install_git_guard(project);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->action, "installed");
  EXPECT_EQ(first->hook_path, (hooks() / "pre-commit").string());
  EXPECT_EQ(git_guard_state(project).action, "installed");
  for (const char* name : {"pre-commit", "pre-push"}) {
    struct stat st {};
    ASSERT_EQ(::stat((hooks() / name).c_str(), &st), 0);
    // The mask drops the file-type bits from st_mode and leaves the permissions. Git ignores a
    // hook that is not executable.
    EXPECT_EQ(st.st_mode & 0777, 0755u) << name;
  }
  // The newline in the searched text pins the whole value: MAX_LINES=50 would not match.
  EXPECT_NE(read_text(hooks() / "pre-commit").find("MAX_LINES=5\n"), std::string::npos);

  write_text(
      home.data_dir() / "config.json",
      R"({"autoAllowMaxLines":2,"autoAllowMaxFiles":1,"splitAboveLines":9,"splitAboveFiles":2,"maxCommitsPerHour":6,"blockPush":true})");
  // The limit is written into the script, so a changed config reaches the hook through another
  // install. Here splitAboveLines went from 5 to 9.
  auto again = install_git_guard(project);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->action, "updated");
  EXPECT_NE(read_text(hooks() / "pre-commit").find("MAX_LINES=9\n"), std::string::npos);

  fs::remove(hooks() / "pre-push");
  EXPECT_EQ(git_guard_state(project).action, "partial");

  project.guard_disabled = true;
  // A disabled project is a successful result with an empty hook path, not an error, and the
  // pre-push deleted above is not put back.
  auto disabled = install_git_guard(project);
  ASSERT_TRUE(disabled);
  EXPECT_EQ(disabled->action, "disabled");
  EXPECT_EQ(disabled->hook_path, "");
  EXPECT_FALSE(fs::exists(hooks() / "pre-push"));
}

TEST_F(GuardHooksTest, BudgetBoundaryLockFilesSensitiveNamesAndKeys) {
  ASSERT_TRUE(install_git_guard(project));
  EXPECT_EQ(commit_file("five.txt", lines(5)).exit_code, 0);  // exactly the budget
  // The budget covers what is staged now, not earlier commits: the 5 lines of five.txt are already
  // committed, so the message reports 6 lines in 1 file.
  auto over = commit_file("six.txt", lines(6));
  EXPECT_EQ(over.exit_code, 1);
  EXPECT_NE(
      over.err.find(
          "[Palimar] 提交被阻断：规模超出 diff budget（6 行 / 1 文件，阈值 5 行 / 2 文件）。"),
      std::string::npos)
      << over.err;
  git_in(repo, {"reset", "-q"});
  fs::remove(repo / "six.txt");
  // 50 lines are ten times the budget, yet the commit passes, because lock files do not count
  // towards it.
  EXPECT_EQ(commit_file("package-lock.json", lines(50)).exit_code, 0);

  // The exemption for templates does not extend to every name ending in .example:
  // .env.local.example is refused, while .env.example passes below.
  auto env = commit_file(".env.local.example", "A=1\n");
  EXPECT_EQ(env.exit_code, 1);
  EXPECT_NE(env.err.find("检测到敏感文件 .env.local.example"), std::string::npos) << env.err;
  git_in(repo, {"reset", "-q"});
  EXPECT_EQ(commit_file(".env.example", "A=1\n").exit_code, 0);

  auto key = commit_file("k.txt", "id = " + fake_aws_key() + "\n");
  EXPECT_EQ(key.exit_code, 1);
  EXPECT_NE(key.err.find("暂存内容疑似包含密钥 / Token"), std::string::npos) << key.err;
  git_in(repo, {"reset", "-q"});
  // A generic assignment is left to the program's own staged scan.
  EXPECT_EQ(commit_file("g.txt", "password = \"abcdefghijklmnopqrst\"\n").exit_code, 0);
  EXPECT_EQ(
      fs::exists(fs::temp_directory_path() / ("palimar-staged." + std::to_string(::getpid()))),
      false);
}

// Names git would quote and contents git would not show as text, each committed through
// the installed hook with plain `git commit`.
TEST_F(GuardHooksTest, QuotedNamesAndHiddenContentsAreRefusedByTheHook) {
  ASSERT_TRUE(install_git_guard(project));
  // By default git prints such paths in quotes with escapes, so we"ird/.env comes out as
  // "we\"ird/.env" with a closing quote after the name. A check that compares the printed text
  // with .env would miss it. In the fourth name the hex escape ends at the x, which is not a hex
  // digit.
  const std::vector<std::string> dirs = {"we\"ird",  "tab\tdir",  "back\\slash",
                                         "ctl\x01x", "new\nline", "ünï"};
  for (const std::string& dir : dirs) {
    SCOPED_TRACE(dir);
    auto run = commit_file(dir + "/.env", "A=1\n");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("检测到敏感文件"), std::string::npos) << run.err;
    // Both the index entry and the folder go, or a leftover .env could cause the next name's
    // refusal and hide a miss.
    git_in(repo, {"reset", "-q"});
    fs::remove_all(repo / dir);
  }

  const std::string key = fake_github_token();
  // If a diff runs this converter, it shows "harmless" in place of the file's text and leaves a
  // .ran file beside the script as evidence.
  write_text(repo / "hide.sh", "#!/bin/sh\ntouch \"$0.ran\"\necho harmless\n");
  fs::permissions(repo / "hide.sh", fs::perms(0755));
  git_in(repo, {"config", "diff.hide.textconv", (repo / "hide.sh").string()});
  struct Case {
    std::string name;
    std::string attributes;
    std::string text;
  };
  // Each row hides the token from a plain diff in its own way: the -diff attribute and the NUL
  // byte make git treat the file as binary, the leading ++ turns the added line into one starting
  // with +++ like a file header, and diff=hide selects the converter. The explicit length 9 keeps
  // the embedded NUL, where a plain C string would stop after "bin".
  const std::vector<Case> cases = {
      {"a.txt", "*.txt -diff\n", "token " + key + "\n"},
      {"nul.dat", "", std::string("bin\0ary ", 9) + key + "\n"},
      {"plus.md", "", "++" + key + "\n"},
      {"conf.cfg", "*.cfg diff=hide\n", "token " + key + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The attributes file is not staged by commit_file; git also honours the copy in the working
    // tree. An empty string clears the previous row's rule.
    write_text(repo / ".gitattributes", c.attributes);
    auto run = commit_file(c.name, c.text);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("暂存内容疑似包含密钥 / Token"), std::string::npos) << run.err;
    git_in(repo, {"reset", "-q"});
    fs::remove(repo / c.name);
  }
  EXPECT_FALSE(fs::exists(repo / "hide.sh.ran"));
}

TEST_F(GuardHooksTest, ForeignHooksAreChainedAndRestored) {
  write_text(hooks() / "pre-commit", "#!/bin/sh\necho foreign-commit >&2\nexit 3\n");
  ::chmod((hooks() / "pre-commit").c_str(), 0644);  // not executable: run through sh
  // The foreign pre-push saves its standard input here, which later shows whether the guard handed
  // git's input on.
  const std::string seen = (home.path() / "push-stdin").string();
  write_text(hooks() / "pre-push", "#!/bin/sh\ncat > '" + seen + "'\nexit 0\n");
  ::chmod((hooks() / "pre-push").c_str(), 0755);
  auto state = install_git_guard(project);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(state->action, "chained");
  EXPECT_EQ(read_text(hooks() / "pre-commit.ostrand-backup"),
            "#!/bin/sh\necho foreign-commit >&2\nexit 3\n");

  // A single line is within the budget, so this refusal can be traced to the chained hook by its
  // own stderr text.
  auto failed = commit_file("a.txt", "a\n");
  EXPECT_NE(failed.exit_code, 0);
  EXPECT_NE(failed.err.find("foreign-commit"), std::string::npos);
  // git itself answers 1; the hook passes on the chained hook's own status.
  platform::ProcessOptions hook;
  // Running the script directly exposes the 3 that git would turn into 1. a.txt is still staged
  // from the failed commit.
  hook.argv = {"sh", (hooks() / "pre-commit").string()};
  hook.cwd = repo;
  auto direct = platform::run_process(hook);
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->exit_code, 3);
  git_in(repo, {"reset", "-q"});

  // Push: refused without the allow value, and the chained hook reads git's ref lines.
  auto refused = git_run(repo, {"push", "-q", "origin", "main"});
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_NE(refused.err.find("[Palimar] push 被阻断：请在工作台的「项目与注入」中使用受控推送。"),
            std::string::npos);
  // With --verify -q a missing ref prints nothing, so empty output means the branch did not reach
  // the remote.
  EXPECT_TRUE(git_in(home.path() / "remote.git", {"rev-parse", "--verify", "-q", "main"}).empty());
  auto allowed = git_run(repo, {"push", "-q", "origin", "main"},
                         {{"PALIMAR_ALLOW_PUSH", std::string(kAllowPushValue)}});
  EXPECT_EQ(allowed.exit_code, 0) << allowed.err;
  // Git describes the refs being pushed on the hook's standard input, which can be read once. The
  // guard has to pass those lines on, or the chained hook would see an empty stream.
  EXPECT_NE(read_text(seen).find("refs/heads/main"), std::string::npos);

  auto removed = uninstall_git_guard(project);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->message, "已移除 2 个 Palimar Git 守卫；原有 hook 已恢复");
  EXPECT_EQ(read_text(hooks() / "pre-commit"), "#!/bin/sh\necho foreign-commit >&2\nexit 3\n");
  EXPECT_FALSE(fs::exists(hooks() / "pre-commit.ostrand-backup"));
  EXPECT_FALSE(fs::exists(hooks() / "pre-push.ostrand-backup"));
  // Uninstalling twice is not an error; the second call succeeds and says there was nothing to
  // remove.
  auto none = uninstall_git_guard(project);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->message, "该项目没有安装 Palimar Git 守卫");
}

// Chaining has to move the current hook to the backup name, which is taken here. Install stops
// with both files unchanged and adds no pre-push either, so no half-installed guard remains.
TEST_F(GuardHooksTest, AnExistingBackupRefusesAndLosesNothing) {
  write_text(hooks() / "pre-commit", "#!/bin/sh\necho second\n");
  write_text(hooks() / "pre-commit.ostrand-backup", "#!/bin/sh\necho first\n");
  auto refused = install_git_guard(project);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("备份已有 hook 失败：")) << refused.error();
  EXPECT_EQ(read_text(hooks() / "pre-commit"), "#!/bin/sh\necho second\n");
  EXPECT_EQ(read_text(hooks() / "pre-commit.ostrand-backup"), "#!/bin/sh\necho first\n");
  EXPECT_FALSE(fs::exists(hooks() / "pre-push"));
}

// Linked worktrees use the hooks directory of the main repository, so installing through the
// worktree's path puts the files under repo. The 8-line commit made in the worktree is then
// refused by that shared hook.
TEST_F(GuardHooksTest, WorktreesShareTheGuardAndHooksPathElsewhereIsNeverInstalled) {
  const fs::path wt = home.path() / "wt";
  git_in(repo, {"worktree", "add", "-q", "-b", "side", wt.string()});
  store::Project side = project;
  side.path = wt.string();
  auto state = install_git_guard(side);
  ASSERT_TRUE(state) << state.error();
  EXPECT_TRUE(fs::exists(hooks() / "pre-commit"));
  write_text(wt / "big.txt", lines(8));
  git_in(wt, {"add", "big.txt"});
  EXPECT_EQ(git_run(wt, {"commit", "-q", "-m", "big"}).exit_code, 1);

  forget_all_repo_statuses();
  // Once core.hooksPath points elsewhere, git no longer runs the files in .git/hooks. The guard
  // still lies there, but the state must report it as missing.
  git_in(repo, {"config", "core.hooksPath", ".githooks"});
  EXPECT_EQ(git_guard_state(project).action, "missing");
  auto refused = install_git_guard(project);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("core.hooksPath"), std::string::npos);
}

// Hooks at the root would act on the whole repository, so a project in a subfolder is refused with
// the root's path in the message, and nothing is written there.
TEST_F(GuardHooksTest, AFolderInsideARepositoryItIsNotTheRootOfGetsNoHooks) {
  store::Project inner = project;
  inner.path = (repo / "sub" / "app").string();
  fs::create_directories(inner.path);
  auto refused = install_git_guard(inner);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "该项目目录不是 Git 仓库的根目录（仓库在 " + repo.string() + "），未安装 Git 守卫。");
  EXPECT_FALSE(fs::exists(hooks() / "pre-commit"));
  EXPECT_FALSE(fs::exists(hooks() / "pre-push"));
  // The project says why it has no guard, also once the root has one.
  const GuardState before = git_guard_state(inner);
  EXPECT_EQ(before.action, "missing");
  EXPECT_EQ(before.unguarded, "该项目目录不是 Git 仓库的根目录（仓库在 " + repo.string() +
                                  "），Git 守卫只能装在仓库根目录，本项目未受守卫");
  EXPECT_EQ(before.message, before.unguarded);
  // The repository's own root still takes the guard.
  EXPECT_TRUE(install_git_guard(project));
  forget_all_repo_statuses();
  // The root's guard does not change the answer for the inner project, and the root itself reports
  // no gap.
  EXPECT_EQ(git_guard_state(inner).unguarded, before.unguarded);
  EXPECT_EQ(git_guard_state(project).unguarded, "");
}

// A submodule has hooks of its own that the guard does not reach: the project says so.
TEST_F(GuardHooksTest, SubmodulesAreShownAsUnguarded) {
  const fs::path lib = home.path() / "lib";
  make_git_repo(lib);
  // Git can refuse to clone a submodule from a local path unless this protocol is allowed; -c
  // grants it for this one command.
  git_in(repo, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.string(),
                "vendor/lib"});
  git_in(repo, {"commit", "-q", "--no-verify", "-m", "sub"});
  ASSERT_TRUE(install_git_guard(project));
  forget_all_repo_statuses();
  const GuardState state = git_guard_state(project);
  // The action and the unguarded text are independent: both hooks are installed, yet the submodule
  // is still named, and the message joins the two.
  EXPECT_EQ(state.action, "installed");
  EXPECT_EQ(state.unguarded, "子模块（vendor/lib）有各自的 hooks，未受 Git 守卫");
  EXPECT_EQ(state.message, "pre-commit + pre-push 守卫已安装；" + state.unguarded);
}

TEST_F(GuardHooksTest, NotARepository) {
  store::Project plain = project;
  plain.path = (home.path() / "plain").string();
  fs::create_directories(plain.path);
  EXPECT_EQ(install_git_guard(plain).error(), "该项目不是 Git 仓库，无法安装 Git 守卫。");
  EXPECT_EQ(uninstall_git_guard(plain).error(), "该项目不是 Git 仓库。");
  // Reading the state of a plain folder yields a value rather than an error, unlike install and
  // uninstall.
  const GuardState s = git_guard_state(plain);
  EXPECT_EQ(s.action, "missing");
  EXPECT_EQ(s.message, "非 Git 仓库");
  EXPECT_EQ(s.hook_path, "");
}

}  // namespace
}  // namespace palimar::git
