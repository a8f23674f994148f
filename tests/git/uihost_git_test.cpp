// The git commands end to end through palimar-uihost: registration installs the guard,
// and the scan, the guard commands, the commit list and the import answer the page.
#include <gtest/gtest.h>

#include "git/git_test_support.h"
#include "support/git_repo_fixture.h"
#include "support/temp_home.h"
#include "support/uihost_process.h"

namespace palimar::git {
namespace {

namespace fs = std::filesystem;
using namespace palimar::testing;

TEST(UiHostGit, RegistrationGuardScanCommitsAndImport) {
  // Without the built program the test is skipped, not failed, and this check comes before any
  // home or repository is set up.
  if (!fs::exists(uihost_binary())) GTEST_SKIP() << "palimar-uihost not built";
  TempHome home;
  home.data_dir();
  const fs::path repo = home.path() / "proj";
  make_git_repo(repo);
  UiHostProcess host;
  ASSERT_TRUE(host.ready());

  Json added = host.invoke("add_project", {{"path", repo.string()}});
  ASSERT_TRUE(added.contains("ok")) << added.dump();
  const std::string id = added["ok"]["id"];
  EXPECT_TRUE(fs::exists(repo / ".git" / "hooks" / "pre-commit"));
  EXPECT_EQ(host.invoke("get_guard_state", {{"projectId", id}})["ok"]["action"], "installed");

  // The file is written but not added to git, so the hit shows that the scan reads untracked
  // files.
  write_text(repo / "new.txt", "x = " + fake_aws_key() + "\n");
  Json scan = host.invoke("run_secret_scan", {{"projectId", id}});
  ASSERT_TRUE(scan.contains("ok")) << scan.dump();
  EXPECT_EQ(scan["ok"]["clean"], false);
  EXPECT_EQ(scan["ok"]["hits"][0]["file"], "new.txt");
  EXPECT_EQ(scan["ok"]["hits"][0]["rule"], "aws-access-key");
  // The preview must not contain the whole key, because the answer goes to the page.
  EXPECT_EQ(scan["ok"]["hits"][0]["preview"].get<std::string>().find(fake_aws_key()),
            std::string::npos);

  Json removed = host.invoke("uninstall_guard", {{"projectId", id}});
  // The count is 2, although the test looks at pre-commit alone on disk.
  EXPECT_EQ(removed["ok"]["message"],
            "已移除 2 个 Palimar Git 守卫；原有 hook 已恢复（重启后不会再自动安装）");
  EXPECT_FALSE(fs::exists(repo / ".git" / "hooks" / "pre-commit"));
  // An explicit request still puts the guard back after the removal has turned off automatic
  // installs.
  EXPECT_EQ(host.invoke("install_guard", {{"projectId", id}})["ok"]["action"], "installed");

  // A limit of 0 does not mean no rows: the single commit still comes back.
  Json commits = host.invoke("get_commits", {{"projectId", id}, {"limit", 0}});
  ASSERT_EQ(commits["ok"].size(), 1u);
  EXPECT_EQ(commits["ok"][0]["subject"], "first");
  // The answer is the number of newly imported commits, so a second run over the same history
  // gives 0.
  EXPECT_EQ(host.invoke("import_git_history", {{"projectId", id}})["ok"], 1);
  EXPECT_EQ(host.invoke("import_git_history", {{"projectId", id}})["ok"], 0);
  EXPECT_EQ(host.invoke("get_guard_state", {{"projectId", "nope"}})["err"], "项目不存在");
  EXPECT_EQ(host.invoke("push_project", {{"projectId", id}})["err"],
            "该项目没有配置 Git remote，无法推送。");
}

}  // namespace
}  // namespace palimar::git
