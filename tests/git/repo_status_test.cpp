/*
 * Turns git output into a repository's status and checks the result, partly by feeding literal
 * text to the parsers and partly by running real git in repositories built under a temporary
 * directory. The fixture tests build a repository, ask for its status, change files or the clock,
 * and ask again. Answers are cached process-wide under the path text, so a second question gets a
 * fresh reading only after the entry is forgotten or 60 seconds have passed.
 */
#include "git/repo_status.h"

#include <gtest/gtest.h>

#include "git/git_runner.h"
#include "git/git_test_support.h"
#include "support/git_repo_fixture.h"
#include "support/scoped_clock.h"
#include "support/temp_home.h"

namespace palimar::git {
namespace {

namespace fs = std::filesystem;
using testing::git_in;
using testing::make_git_repo;
using testing::TempDir;
using testing::write_text;

// The cache outlives a single test. Emptying it on both sides keeps entries from passing in from
// an earlier test or out to a later one.
class RepoStatusTest : public ::testing::Test {
 protected:
  void SetUp() override { forget_all_repo_statuses(); }
  void TearDown() override { forget_all_repo_statuses(); }
  TempDir tmp;
};

// The parser drops the "## " marker, even when repeated, and the "No commits yet on " phrase, then
// cuts at "...". A slash belongs to the name, so "feature/x" survives whole, and a detached
// checkout yields the word HEAD.
TEST(StatusHeader, BranchNames) {
  struct Case {
    const char* line;
    const char* branch;
  } cases[] = {
      {"## main", "main"},
      {"## main...origin/main", "main"},
      {"## feature/x...origin/feature/x [behind 2]", "feature/x"},
      {"## No commits yet on main", "main"},
      {"## No commits yet on main...origin/main", "main"},
      {"## HEAD (no branch)", "HEAD"},
      {"## ## dev", "dev"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(branch_from_status_header(c.line), c.branch) << c.line;
}

TEST_F(RepoStatusTest, ReadsBranchHeadRemoteAndCommonDir) {
  const fs::path repo = tmp.path() / "alpha";
  make_git_repo(repo, "https://example.com/a.git");
  git_in(repo, {"remote", "add", "zeta", "https://example.com/z.git"});
  const RepoStatus s = repo_status(repo.string());
  EXPECT_TRUE(s.is_git);
  EXPECT_EQ(s.branch, "main");
  EXPECT_FALSE(s.dirty);
  // git_in returns the output with its line end, while head is stored without one.
  EXPECT_EQ(s.head + "\n", git_in(repo, {"log", "-1", "--format=%h"}));
  // `git remote` lists names in order; the first one's URL is taken.
  EXPECT_EQ(s.remote_url, "https://example.com/a.git");
  EXPECT_EQ(fs::canonical(s.git_dir), fs::canonical(repo / ".git"));
}

TEST_F(RepoStatusTest, DirtyCountsTrackedChangesOnly) {
  const fs::path repo = tmp.path() / "r";
  make_git_repo(repo);
  write_text(repo / "new.txt", "untracked\n");
  EXPECT_FALSE(repo_status(repo.string()).dirty);
  // Without this the next call would return the clean answer cached a moment earlier, and the edit
  // to the tracked file would go unseen.
  forget_repo_status(repo.string());
  write_text(repo / "README.md", "changed\n");
  EXPECT_TRUE(repo_status(repo.string()).dirty);
}

TEST_F(RepoStatusTest, DetachedUnbornAndNotARepository) {
  const fs::path repo = tmp.path() / "r";
  make_git_repo(repo);
  git_in(repo, {"checkout", "-q", "--detach"});
  EXPECT_EQ(repo_status(repo.string()).branch, "HEAD");

  const fs::path fresh = tmp.path() / "fresh";
  fs::create_directories(fresh);
  // Naming the branch here keeps the expected "trunk" independent of the user's init.defaultBranch
  // setting.
  git_in(fresh, {"init", "-q", "-b", "trunk"});
  const RepoStatus unborn = repo_status(fresh.string());
  EXPECT_TRUE(unborn.is_git);
  EXPECT_EQ(unborn.branch, "trunk");
  // A branch without commits has a name but no hash, so an empty head does not mean "not a
  // repository".
  EXPECT_EQ(unborn.head, "");
  EXPECT_EQ(head_commit_short(fresh.string()), "");

  // Three ways to have no work tree: inside the git directory itself, a path that does not exist,
  // and a plain directory that merely has repositories below it.
  for (const fs::path& dir : {repo / ".git", tmp.path() / "missing", tmp.path()}) {
    const RepoStatus s = repo_status(dir.string());
    EXPECT_FALSE(s.is_git) << dir;
    EXPECT_EQ(s.branch, "");
    EXPECT_EQ(s.git_dir, "");
  }
}

TEST_F(RepoStatusTest, WorktreeReportsTheSharedGitDirectory) {
  const fs::path repo = tmp.path() / "main";
  make_git_repo(repo);
  const fs::path wt = tmp.path() / "wt";
  git_in(repo, {"worktree", "add", "-q", "-b", "side", wt.string()});
  const RepoStatus s = repo_status(wt.string());
  EXPECT_EQ(s.branch, "side");
  // A linked worktree has its own directory under .git/worktrees; the status must name the shared
  // one instead.
  EXPECT_EQ(fs::canonical(s.git_dir), fs::canonical(repo / ".git"));
}

TEST_F(RepoStatusTest, CacheIsPerExactTextAndForgettable) {
  const fs::path repo = tmp.path() / "r";
  make_git_repo(repo);
  testing::ScopedClock time;
  testing::CountingGit counting;
  repo_status(repo.string());
  const int first = counting.runs();
  EXPECT_EQ(first, 5);  // a repository with no remote skips get-url
  repo_status(repo.string());
  EXPECT_EQ(counting.runs(), first);
  repo_status(repo.string() + "/");  // another text, another entry
  EXPECT_EQ(counting.runs(), 2 * first);

  // The limit is inclusive: at 59 seconds the entry is still served, at 60 it is read again,
  // costing another five processes.
  time->advance(std::chrono::seconds(59));
  repo_status(repo.string());
  EXPECT_EQ(counting.runs(), 2 * first);
  time->advance(std::chrono::seconds(1));
  repo_status(repo.string());
  EXPECT_EQ(counting.runs(), 3 * first);

  forget_repo_status(repo.string());
  repo_status(repo.string());
  EXPECT_EQ(counting.runs(), 4 * first);

  // Not a repository: one process, cached like any other answer.
  const fs::path plain = tmp.path() / "plain";
  fs::create_directories(plain);
  const int before = counting.runs();
  EXPECT_FALSE(is_git_repo(plain.string()));
  EXPECT_FALSE(is_git_repo(plain.string()));
  EXPECT_EQ(counting.runs(), before + 1);
}

TEST_F(RepoStatusTest, StagedAndUntrackedNamesArriveUnquoted) {
  const fs::path repo = tmp.path() / "r";
  make_git_repo(repo);
  write_text(repo / "空格 name.txt", "one\ntwo\n");
  write_text(repo / "quote\"d.txt", "x\n");
  // The explicit length is needed because the literal begins with a NUL and would otherwise give
  // an empty string.
  write_text(repo / "bin.dat", std::string("\0\1\2", 3));
  EXPECT_EQ(untracked_files(repo.string()),
            (std::vector<std::string>{"bin.dat", "quote\"d.txt", "空格 name.txt"}));
  git_in(repo, {"add", "-A"});
  EXPECT_EQ(staged_file_names(repo.string()),
            (std::vector<std::string>{"bin.dat", "quote\"d.txt", "空格 name.txt"}));
  // Two lines plus one line make 3; the binary file adds no lines but still counts as the third
  // file.
  EXPECT_EQ(staged_change_size(repo.string()), (std::pair<int64_t, int64_t>{3, 3}));
  EXPECT_TRUE(untracked_files(repo.string()).empty());
}

TEST(Numstat, CountsLinesAndFilesWithAPath) {
  // 3+2 and 4+1 give 10 lines. The binary row adds a file with no lines, "+4" reads as 4, and the
  // row without a path is skipped, leaving 3 files.
  EXPECT_EQ(sum_numstat("3\t2\tsrc/a.ts\n-\t-\tlogo.png\r\n+4\t1\tb\n7\t7\n"),
            (std::pair<int64_t, int64_t>{10, 3}));
  EXPECT_EQ(sum_numstat(""), (std::pair<int64_t, int64_t>{0, 0}));
  // An unreadable count is taken as 0 without discarding the rest of its row.
  EXPECT_EQ(sum_numstat("x\t2\tf\n"), (std::pair<int64_t, int64_t>{2, 1}));
  // Counts near the limit are held there instead of wrapping.
  EXPECT_EQ(sum_numstat("9223372036854775000\t9000\tf\n1\t1\tg\n").first, INT64_MAX);
}

TEST_F(RepoStatusTest, RunGitErrorTexts) {
  const fs::path repo = tmp.path() / "r";
  make_git_repo(repo);
  auto bad = run_git(repo.string(), {"log", "no-such-ref"});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("no-such-ref"), std::string::npos) << bad.error();
  // A failure with nothing on standard error.
  auto silent = run_git(repo.string(), {"diff", "--quiet", "--no-index", "README.md", "/dev/null"});
  // With --quiet, git reports a difference through its exit code alone, so the fallback text has
  // to stand in for the missing message.
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), "git 命令执行失败");

  testing::ScopedEnv env;
  // The directory holds no git, so the process cannot even start. This comes last because the
  // steps above need git on the path.
  env.set("PATH", tmp.path().string());
  auto missing = run_git(repo.string(), {"status"});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("无法调用 git：")) << missing.error();
}

TEST(OutputLines, DropsCarriageReturnsAndTheFinalEmptyPiece) {
  // The blank line in the middle is kept; only the piece after the last line end is dropped.
  EXPECT_EQ(output_lines("a\r\nb\n\nc\n"), (std::vector<std::string_view>{"a", "b", "", "c"}));
  EXPECT_TRUE(output_lines("").empty());
}

}  // namespace
}  // namespace palimar::git
