/*
 * Runs commit listing and ledger import against a real repository in a temporary home. The
 * fixture's repository already holds one commit, "first", so a test that adds one commit expects
 * two.
 */
#include "git/commits.h"

#include <gtest/gtest.h>

#include "git/git_test_support.h"
#include "store/ledger.h"
#include "support/git_repo_fixture.h"
#include "support/temp_home.h"

namespace palimar::git {
namespace {

namespace fs = std::filesystem;
using namespace palimar::testing;

class CommitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home.data_dir();
    repo = home.path() / "proj";
    make_git_repo(repo);
    project.id = "p1";
    project.name = "proj";
    project.path = repo.string();
  }
  // Writes the subject as a single line into f0.txt, f1.txt and so on, so 80 new files make 80
  // changed lines. --allow-empty lets the commit succeed when no content changed.
  void commit_as(const std::string& author, const std::string& subject, int files) {
    for (int i = 0; i < files; ++i)
      write_text(repo / ("f" + std::to_string(i) + ".txt"), subject + "\n");
    git_in(repo, {"add", "-A"});
    git_run(repo, {"-c", "user.name=" + author, "commit", "-q", "--allow-empty", "-m", subject});
  }
  TempHome home;
  fs::path repo;
  store::Project project;
};

TEST_F(CommitsTest, ListKeepsBarsInAuthorsAndSubjects) {
  commit_as("A|B", "fix | tidy", 1);
  const auto commits = list_commits(repo.string(), 10);
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(commits[0].author, "A|B");
  EXPECT_EQ(commits[0].subject, "fix | tidy");
  EXPECT_EQ(commits[0].hash.size(), 40u);
  EXPECT_TRUE(commits[0].hash.starts_with(commits[0].short_hash));
  EXPECT_EQ(commits[1].subject, "first");
  EXPECT_EQ(list_commits(repo.string(), 1).size(), 1u);
  EXPECT_TRUE(list_commits((home.path() / "none").string(), 5).empty());
}

TEST_F(CommitsTest, ImportRecordsSizesOnceAndKnowsLongerTags) {
  commit_as("Ann", "eighty", 80);
  auto first = import_commits(project, 100);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, 2u);
  const auto ledger = store::read_ledger();
  ASSERT_EQ(ledger->size(), 2u);
  const store::LedgerEntry& e = ledger->front();
  EXPECT_EQ(e.kind, "git_commit");
  EXPECT_EQ(e.summary, "eighty");
  EXPECT_EQ(e.agent, "Ann");
  // The list of names stops at 50, while the change scale below still counts all 80 files.
  EXPECT_EQ(e.files_touched.size(), 50u);
  ASSERT_TRUE(e.change_scale);
  EXPECT_EQ(e.change_scale->files, 80);
  EXPECT_EQ(e.change_scale->lines, 80);
  // Both commits are in the ledger by now, so a repeated import adds none.
  EXPECT_EQ(*import_commits(project, 100), 0u);

  // A push record under a longer abbreviation of the newest commit also makes it known.
  commit_as("Ann", "later", 1);
  store::LedgerEntry push;
  push.kind = "push_result";
  push.project = "proj";
  // rev-parse ends its output with a newline; substr keeps just the 12 digits.
  push.version_tag = git_in(repo, {"rev-parse", "--short=12", "HEAD"}).substr(0, 12);
  ASSERT_TRUE(store::append_ledger_entry(push));
  EXPECT_EQ(*import_commits(project, 100), 0u);
}

}  // namespace
}  // namespace palimar::git
