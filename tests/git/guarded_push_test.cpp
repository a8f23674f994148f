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

  void commit(const std::string& name, const std::string& text) {
    write_text(repo / name, text);
    git_in(repo, {"add", "-A"});
    git_in(repo, {"commit", "-q", "--no-verify", "-m", "c " + name});
  }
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
  auto pushed = push_to_remote(project);
  ASSERT_TRUE(pushed) << pushed.error();
  const std::string head = git_in(repo, {"rev-parse", "HEAD"});
  EXPECT_EQ(remote_main(), head);
  const std::string short_hash = git_in(repo, {"rev-parse", "--short", "HEAD"});
  EXPECT_EQ(pushed->message, "已受控推送到 " + remote.string() + "（" +
                                 short_hash.substr(0, short_hash.size() - 1) + "）");
  EXPECT_EQ(kinds(), (std::vector<std::string>{"push_result"}));
  EXPECT_EQ(git_in(repo, {"rev-parse", "--abbrev-ref", "@{u}"}), "origin/main\n");

  // With an upstream now: the next push scans only what is new.
  commit("b.txt", "fine\n");
  ASSERT_TRUE(push_to_remote(project));
  EXPECT_EQ(remote_main(), git_in(repo, {"rev-parse", "HEAD"}));
}

TEST_F(GuardedPushTest, SecretsInsideTheRangeBlockAndNothingIsPushed) {
  ASSERT_TRUE(push_to_remote(project));
  const std::string before = remote_main();
  commit("k.txt", "id = " + fake_aws_key() + "\n");
  commit("k.txt", "gone\n");  // removed again: still inside an outgoing commit
  auto blocked = push_to_remote(project);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "推送前扫描命中 1 处敏感内容：k.txt:1 aws-access-key");
  EXPECT_EQ(remote_main(), before);
  const auto ledger = store::read_ledger();
  ASSERT_EQ(ledger->back().kind, "security_event");
  EXPECT_EQ(ledger->back().summary, "推送被安全扫描阻断");
  EXPECT_EQ(ledger->back().content, blocked.error());
}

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
  forget_all_repo_statuses();
  EXPECT_EQ(push_to_remote(project).error(), "该项目没有配置 Git remote，无法推送。");
  EXPECT_TRUE(kinds().empty());
}

TEST_F(GuardedPushTest, GitsOwnRefusalIsAnswered) {
  ASSERT_TRUE(push_to_remote(project));
  // The remote moved on: a non-fast-forward push fails with git's own words.
  const fs::path other = home.path() / "other";
  git_in(home.path(), {"clone", "-q", "-b", "main", remote.string(), other.string()});
  write_text(other / "o.txt", "o\n");
  git_in(other, {"add", "o.txt"});
  git_in(other, {"commit", "-q", "-m", "o"});
  git_in(other, {"push", "-q"});
  commit("mine.txt", "m\n");
  auto failed = push_to_remote(project);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("rejected"), std::string::npos) << failed.error();
}

}  // namespace
}  // namespace palimar::git
