/*
 * Pushes real repositories to local bare remotes through push_to_remote and checks the outcome by
 * asking the remote itself which commit each branch holds. A push is first refused for a missing
 * repository or remote, then the outgoing commits are scanned, and after that git pushes to the
 * branch its configuration selects. Scan blocks and successful pushes are also looked up in the
 * ledger. The fixture commits past the hooks, so that secrets can get into history and it is the
 * push scan that must find them.
 */
#include "git/guarded_push.h"

#include <gtest/gtest.h>

#include "git/git_test_support.h"
#include "git/guard_hooks.h"
#include "git/repo_status.h"
#include "store/ledger.h"
#include "support/git_repo_fixture.h"
#include "support/temp_home.h"

namespace palimar::git {
namespace {

namespace fs = std::filesystem;
using namespace palimar::testing;

class GuardedPushTest : public ::testing::Test {
 protected:
  void SetUp() override {
    forget_all_repo_statuses();
    home.data_dir();
    remote = home.path() / "remote.git";
    git_in(home.path(), {"init", "-q", "--bare", remote.string()});
    repo = home.path() / "proj";
    make_git_repo(repo, remote.string());
    project.id = "p1";
    project.name = "proj";
    project.path = repo.string();
  }
  void TearDown() override { forget_all_repo_statuses(); }

  // Skips the commit hooks and stages the whole working tree, so any helper file placed inside
  // repo would be committed too. The text must differ from what is committed already, or git has
  // nothing to commit and fails.
  void commit(const std::string& name, const std::string& text) {
    write_text(repo / name, text);
    git_in(repo, {"add", "-A"});
    git_in(repo, {"commit", "-q", "--no-verify", "-m", "c " + name});
  }
  // Gives the hash with its trailing newline, so it compares directly with other raw git output,
  // or an empty string while the remote has no main.
  std::string remote_main() { return git_in(remote, {"rev-parse", "-q", "--verify", "main"}); }
  std::vector<std::string> kinds() {
    std::vector<std::string> out;
    for (const auto& e : *store::read_ledger()) out.push_back(e.kind);
    return out;
  }

  TempHome home;
  fs::path remote;
  fs::path repo;
  store::Project project;
};

TEST_F(GuardedPushTest, CleanBranchIsPushedThroughTheGuardAndTracked) {
  ASSERT_TRUE(install_git_guard(project));
  // The installed pre-push hook refuses a push that lacks the allow value, so success here shows
  // that push_to_remote supplies it.
  auto pushed = push_to_remote(project);
  ASSERT_TRUE(pushed) << pushed.error();
  const std::string head = git_in(repo, {"rev-parse", "HEAD"});
  EXPECT_EQ(remote_main(), head);
  const std::string short_hash = git_in(repo, {"rev-parse", "--short", "HEAD"});
  // The last character cut from the short hash is the newline of git's output.
  EXPECT_EQ(pushed->message, "已受控推送到 " + remote.string() + "（" +
                                 short_hash.substr(0, short_hash.size() - 1) + "）");
  EXPECT_EQ(kinds(), (std::vector<std::string>{"push_result"}));
  // The first push also set the upstream, which later pushes use as the start of the scanned
  // range.
  EXPECT_EQ(git_in(repo, {"rev-parse", "--abbrev-ref", "@{u}"}), "origin/main\n");

  // With an upstream now: the next push scans only what is new.
  commit("b.txt", "fine\n");
  ASSERT_TRUE(push_to_remote(project));
  EXPECT_EQ(remote_main(), git_in(repo, {"rev-parse", "HEAD"}));
}

TEST_F(GuardedPushTest, SecretsInsideTheRangeBlockAndNothingIsPushed) {
  // This push gives the branch an upstream, so the range below consists of just the two k.txt
  // commits.
  ASSERT_TRUE(push_to_remote(project));
  const std::string before = remote_main();
  commit("k.txt", "id = " + fake_aws_key() + "\n");
  commit("k.txt", "gone\n");  // removed again: still inside an outgoing commit
  // Comparing the remote with the final tree would show only "gone". The scan has to look at each
  // outgoing commit, since pushing would publish the key with the history.
  auto blocked = push_to_remote(project);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "推送前扫描命中 1 处敏感内容：k.txt:1 aws-access-key");
  EXPECT_EQ(remote_main(), before);
  const auto ledger = store::read_ledger();
  ASSERT_EQ(ledger->back().kind, "security_event");
  EXPECT_EQ(ledger->back().summary, "推送被安全扫描阻断");
  // The ledger keeps the same text the caller receives, so the two cannot tell different stories.
  EXPECT_EQ(ledger->back().content, blocked.error());
}

// Nothing has been pushed yet, so there is no upstream to start from and recent commits are
// scanned instead. server.pem is reported although a later commit deletes it.
TEST_F(GuardedPushTest, WithoutUpstreamTheRecentWindowAndSensitiveNamesCount) {
  commit("server.pem", "x\n");
  git_in(repo, {"rm", "-q", "server.pem"});
  git_in(repo, {"commit", "-q", "--no-verify", "-m", "drop"});
  commit("a.txt", fake_github_token() + "\n" + fake_openai_key() + "\n");
  auto blocked = push_to_remote(project);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(),
            "推送前扫描命中 3 处敏感内容：a.txt:1 github-token；a.txt:2 openai-key；server.pem:0 "
            "sensitive-file");
  EXPECT_TRUE(remote_main().empty());
}

TEST_F(GuardedPushTest, RefusalsBeforeAnyScan) {
  store::Project plain = project;
  plain.path = (home.path() / "plain").string();
  fs::create_directories(plain.path);
  EXPECT_EQ(push_to_remote(plain).error(), "该项目不是 Git 仓库。");
  git_in(repo, {"remote", "remove", "origin"});
  // The repository was changed by raw git, so its remembered status is dropped before the remote
  // is looked up again.
  forget_all_repo_statuses();
  EXPECT_EQ(push_to_remote(project).error(), "该项目没有配置 Git remote，无法推送。");
  // These early refusals leave no ledger entry, unlike a scan that finds something.
  EXPECT_TRUE(kinds().empty());
}

TEST_F(GuardedPushTest, GitsOwnRefusalIsAnswered) {
  ASSERT_TRUE(push_to_remote(project));
  // The remote moved on: a non-fast-forward push fails with git's own words.
  const fs::path other = home.path() / "other";
  // The branch is named explicitly because the bare repository's HEAD may point to another default
  // branch.
  git_in(home.path(), {"clone", "-q", "-b", "main", remote.string(), other.string()});
  write_text(other / "o.txt", "o\n");
  git_in(other, {"add", "o.txt"});
  git_in(other, {"commit", "-q", "-m", "o"});
  git_in(other, {"push", "-q"});
  // Local main and remote main now each have a commit the other lacks. The scan finds nothing, so
  // the failure comes from git and its wording must reach the caller.
  commit("mine.txt", "m\n");
  auto failed = push_to_remote(project);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("rejected"), std::string::npos) << failed.error();
}

TEST_F(GuardedPushTest, BinaryMarksAndTextconvHideNothingFromThePushScan) {
  ASSERT_TRUE(push_to_remote(project));
  const std::string before = remote_main();
  // The script lives outside the repository because commit() stages everything there.
  write_text(home.path() / "hide.sh", "#!/bin/sh\ntouch \"$0.ran\"\necho harmless\n");
  fs::permissions(home.path() / "hide.sh", fs::perms(0755));
  git_in(repo, {"config", "diff.hide.textconv", (home.path() / "hide.sh").string()});
  commit(".gitattributes", "*.txt -diff\n*.cfg diff=hide\n");
  commit("a.txt", "token " + fake_github_token() + "\n");
  commit("b.cfg", "token " + fake_aws_key() + "\n");
  auto blocked = push_to_remote(project);
  ASSERT_FALSE(blocked);
  // b.cfg was committed after a.txt but is listed first: hits from newer commits come first.
  EXPECT_EQ(blocked.error(),
            "推送前扫描命中 2 处敏感内容：b.cfg:1 aws-access-key；a.txt:1 github-token");
  EXPECT_EQ(remote_main(), before);
  EXPECT_FALSE(fs::exists(home.path() / "hide.sh.ran"));
}

// A local "feature" that tracks origin/main, pushed under each push.default: the guarded
// push goes where plain `git push` would, or refuses where git would.
TEST_F(GuardedPushTest, DestinationFollowsPushDefault) {
  // An empty refusal accepts any error text, because searching for an empty string succeeds at
  // position 0.
  struct Row {
    std::string mode;      // "" leaves push.default unset
    std::string lands_on;  // the remote branch that receives the commit, "" for a refusal
    std::string refusal;   // part of the refusal text
  };
  // The local branch is feature and its upstream is main. The simple mode, also git's default when
  // nothing is set, refuses such a mismatch; upstream and its old synonym tracking follow it to
  // main; current uses the local name.
  const std::vector<Row> rows = {
      {"", "", "名称不同；按 push.default=simple"},
      {"simple", "", "名称不同；按 push.default=simple"},
      {"upstream", "main", ""},
      {"tracking", "main", ""},
      {"current", "feature", ""},
      {"matching", "feature", ""},
      {"nothing", "", "push.default=nothing"},
      // git itself will not run with such a value: any refusal, and nothing pushed.
      {"sideways", "", ""},
  };
  ASSERT_TRUE(push_to_remote(project));
  git_in(repo, {"checkout", "-q", "-b", "feature", "--track", "origin/main"});
  for (const Row& row : rows) {
    SCOPED_TRACE("push.default=" + row.mode);
    if (row.mode.empty())
      git_in(repo, {"config", "--unset", "push.default"});
    else
      git_in(repo, {"config", "push.default", row.mode});
    commit("f.txt", "change for " + row.mode + "\n");
    const std::string head = git_in(repo, {"rev-parse", "HEAD"});
    const std::string main_before = remote_main();
    // Empty while the remote has no feature branch, so the comparison after a refusal also catches
    // one created by mistake.
    const std::string feature_before = git_in(remote, {"rev-parse", "-q", "--verify", "feature"});
    auto pushed = push_to_remote(project);
    if (row.lands_on.empty()) {
      ASSERT_FALSE(pushed);
      EXPECT_NE(pushed.error().find(row.refusal), std::string::npos) << pushed.error();
      EXPECT_EQ(remote_main(), main_before);
      EXPECT_EQ(git_in(remote, {"rev-parse", "-q", "--verify", "feature"}), feature_before);
      // A refused row keeps its local commit, and the next row builds on it. By the upstream row
      // three commits are outgoing, and the remote must end at the newest.
      continue;
    }
    ASSERT_TRUE(pushed) << pushed.error();
    EXPECT_EQ(git_in(remote, {"rev-parse", "-q", "--verify", row.lands_on}), head);
    // Rows that land on main are meant to move it, so it is checked for standing still only when
    // feature was the target.
    if (row.lands_on == "feature") {
      EXPECT_EQ(remote_main(), main_before);
    }
    // The upstream the user set is never replaced by the push.
    EXPECT_EQ(git_in(repo, {"rev-parse", "--abbrev-ref", "@{u}"}), "origin/main\n");
    // Bring the remote's main back level, so the next row starts from the same place.
    git_in(repo, {"fetch", "-q", "origin"});
    git_in(repo, {"reset", "-q", "--hard", "origin/main"});
    // Deleted directly in the bare repository, so the next row again starts with no feature branch
    // there.
    git_in(remote, {"update-ref", "-d", "refs/heads/feature"});
  }
}

TEST_F(GuardedPushTest, PushRemoteAndABranchWithoutUpstream) {
  const fs::path backup = home.path() / "backup.git";
  git_in(home.path(), {"init", "-q", "--bare", backup.string()});
  git_in(repo, {"remote", "add", "backup", backup.string()});
  ASSERT_TRUE(push_to_remote(project));

  // No upstream: the same name on the remote, which then becomes the upstream.
  git_in(repo, {"checkout", "-q", "-b", "topic"});
  commit("t.txt", "t\n");
  auto topic = push_to_remote(project);
  ASSERT_TRUE(topic) << topic.error();
  EXPECT_EQ(git_in(remote, {"rev-parse", "-q", "--verify", "topic"}),
            git_in(repo, {"rev-parse", "HEAD"}));
  EXPECT_EQ(git_in(repo, {"rev-parse", "--abbrev-ref", "@{u}"}), "origin/topic\n");

  // A push remote other than the upstream's: simple acts as current there, and a branch's
  // own pushRemote wins over remote.pushDefault.
  git_in(repo, {"config", "remote.pushDefault", "origin"});
  // Both settings are present and disagree, which is what tests the precedence: if
  // remote.pushDefault won, the new commit would land on origin and the checks below would fail.
  git_in(repo, {"config", "branch.topic.pushRemote", "backup"});
  commit("t.txt", "t2\n");
  auto triangular = push_to_remote(project);
  ASSERT_TRUE(triangular) << triangular.error();
  EXPECT_EQ(triangular->message.find("已受控推送到 " + backup.string()), 0u) << triangular->message;
  EXPECT_EQ(git_in(backup, {"rev-parse", "-q", "--verify", "topic"}),
            git_in(repo, {"rev-parse", "HEAD"}));
  // Origin's topic stays at the first commit, "t", while backup receives "t2".
  EXPECT_NE(git_in(remote, {"rev-parse", "-q", "--verify", "topic"}),
            git_in(repo, {"rev-parse", "HEAD"}));
  EXPECT_EQ(git_in(repo, {"rev-parse", "--abbrev-ref", "@{u}"}), "origin/topic\n");

  // A detached head has no branch to push, even with a clean scan.
  git_in(repo, {"checkout", "-q", "--detach"});
  // HEAD still names the commit just pushed, but no branch, so there is no name to derive a
  // destination from.
  EXPECT_EQ(push_to_remote(project).error(), "无法确定当前分支，推送失败。");
}

}  // namespace
}  // namespace palimar::git
