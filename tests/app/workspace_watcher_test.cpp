/*
 * Runs WorkspaceWatcher over real folders in a temp profile and reads what it writes to the
 * ledger. The tests call run_pass themselves: one pass after the projects are saved starts the
 * watches, then files change, then passes repeat until an entry appears or a bound runs out. The
 * fixture's projects_ list mirrors the saved project file, so a test changes that list and saves
 * it again to add, alter or remove a project. Where something must not be reported, an ordinary
 * file is often changed beside it, so the test has an entry to wait for and can check that nothing
 * else is in it.
 */
#include "app/workspace_watcher.h"

#include <gtest/gtest.h>

#include <thread>

#include "assistant/file_guards.h"
#include "common/file_io.h"
#include "common/own_writes.h"
#include "git/repo_status.h"
#include "store/config.h"
#include "store/container.h"
#include "store/ledger.h"
#include "store/project.h"
#include "support/git_repo_fixture.h"
#include "support/temp_home.h"

namespace palimar::app {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

std::vector<store::LedgerEntry> workspace_entries() {
  // The cache is dropped first so that each call sees what the last pass appended.
  store::invalidate_ledger_cache();
  std::vector<store::LedgerEntry> out;
  for (const store::LedgerEntry& e : *store::read_ledger()) {
    if (e.kind == "workspace_change") out.push_back(e);
  }
  return out;
}

class WorkspaceWatcherTest : public ::testing::Test {
 protected:
  // The child-project cache and the repo statuses outlive a single test, so they are cleared
  // before each one; folders with similar layouts would otherwise meet answers from an earlier
  // test.
  void SetUp() override {
    home_.data_dir();
    store::clear_child_project_cache();
    git::forget_all_repo_statuses();
  }
  // Saves the whole list each time, so the file keeps the order of registration and tests can
  // reach a project by its index. The id is "id-" plus the name, which the watch limit test relies
  // on.
  void register_project(const std::string& name, const fs::path& dir,
                        bool allow_container = false) {
    store::Project p{
        .id = "id-" + name, .name = name, .path = dir.string(), .added_at = "2026-01-01T00:00:00Z"};
    p.allow_container = allow_container;
    projects_.push_back(p);
    ASSERT_TRUE(store::save_projects(projects_));
  }
  // Passes until an entry appears or the bound passes.
  std::vector<store::LedgerEntry> pass_until_entry(WorkspaceWatcher& w, int passes = 400) {
    // 400 passes with 10 ms sleeps allow at least four seconds. An older workspace entry also ends
    // the loop at once, so a test that waits for a second entry needs its own loop; an empty
    // answer means the bound ran out.
    for (int i = 0; i < passes; ++i) {
      w.run_pass();
      auto entries = workspace_entries();
      if (!entries.empty()) return entries;
      std::this_thread::sleep_for(milliseconds(10));
    }
    return {};
  }

  testing::TempHome home_;
  std::vector<store::Project> projects_;
  // All three durations are shorter than the four seconds pass_until_entry allows, so a batch can
  // come due within its loop.
  WorkspaceTiming timing_{milliseconds(10), milliseconds(150), milliseconds(2000)};
};

TEST_F(WorkspaceWatcherTest, AnEditBecomesOneEntryWithItsLinesAfterTheQuietPeriod) {
  const fs::path repo = home_.path() / "work" / "app";
  testing::make_git_repo(repo);
  register_project("app", repo);
  WorkspaceWatcher watcher(timing_);
  watcher.run_pass();  // watches the folder

  // A changed line counts as one removed and one added, so with the added line the scale is 3.
  testing::write_text(repo / "README.md",
                      "one\nTWO\nthree\nfour\n");              // 1 changed, 1 added: 3 lines
  testing::write_text(repo / "node_modules" / "dep.js", "x");  // noise
  testing::write_text(repo / "CLAUDE.md", "contract");         // our own file
  const auto entries = pass_until_entry(watcher);
  ASSERT_EQ(entries.size(), 1u);
  const store::LedgerEntry& e = entries[0];
  EXPECT_EQ(e.project, "app");
  EXPECT_EQ(e.agent, "Palimar Watcher");
  EXPECT_EQ(e.source, "watcher");
  EXPECT_EQ(e.files_touched, std::vector<std::string>{"README.md"});
  ASSERT_TRUE(e.change_scale);
  EXPECT_EQ(e.change_scale->files, 1);
  EXPECT_EQ(e.change_scale->lines, 3);
  EXPECT_EQ(e.summary, "工作区变更：README.md");
  EXPECT_FALSE(e.id.empty());

  // Nothing new: later passes write nothing more.
  for (int i = 0; i < 20; ++i) watcher.run_pass();
  EXPECT_EQ(workspace_entries().size(), 1u);
}

TEST_F(WorkspaceWatcherTest, ContainersAreNotWatchedUnlessAllowedAndOffSettingDiscards) {
  const fs::path box = home_.path() / "work" / "box";
  for (const char* child : {"a", "b", "c"}) testing::write_text(box / child / "package.json", "{}");
  const fs::path plain = home_.path() / "work" / "plain";
  fs::create_directories(plain);
  register_project("box", box);
  register_project("plain", plain);
  WorkspaceWatcher watcher(timing_);
  watcher.run_pass();
  testing::write_text(box / "notes.txt", "x");
  testing::write_text(plain / "notes.txt", "x");
  const auto entries = pass_until_entry(watcher);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].project, "plain");
  EXPECT_EQ(entries[0].change_scale->lines, 0);  // outside git

  // Index 0 is "box", the first project registered. The pass after the save has to come before the
  // write, since a change made before the folder is watched would go unseen.
  projects_[0].allow_container = true;
  ASSERT_TRUE(store::save_projects(projects_));
  watcher.run_pass();
  testing::write_text(box / "notes.txt", "y");
  // pass_until_entry would return at once here because the entry for "plain" is already in the
  // ledger, so this loop waits for a second one.
  const auto more = [&] {
    for (int i = 0; i < 400; ++i) {
      watcher.run_pass();
      auto list = workspace_entries();
      if (list.size() > 1) return list;
      std::this_thread::sleep_for(milliseconds(10));
    }
    return workspace_entries();
  }();
  ASSERT_EQ(more.size(), 2u);
  EXPECT_EQ(more[1].project, "box");

  // With the setting off, due batches are dropped.
  store::Config config = store::load_config();
  config.watch_workspace = false;
  ASSERT_TRUE(store::save_config(config));
  testing::write_text(plain / "notes.txt", "z");
  // Forty passes with 10 ms sleeps give the edit at least 400 ms to show up as an entry, which it
  // must not do.
  for (int i = 0; i < 40; ++i) {
    watcher.run_pass();
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(workspace_entries().size(), 2u);
}

// A project tree like a JavaScript one: its dependency and tool folders hold many folders.
void make_tree_with_ignored_folders(const fs::path& root) {
  fs::create_directories(root / "src" / "lib");
  fs::create_directories(root / "docs");
  // This loop makes 601 folders: node_modules, 300 packages and a lib in each. None of them may
  // take a watch, nor may the "Dist" below, whose capital letter tests that case is ignored.
  for (int i = 0; i < 300; ++i)
    fs::create_directories(root / "node_modules" / ("pkg" + std::to_string(i)) / "lib");
  fs::create_directories(root / ".git" / "objects" / "ab");
  fs::create_directories(root / "target" / "debug" / "deps");
  fs::create_directories(root / "Dist" / "assets");
}

TEST_F(WorkspaceWatcherTest, IgnoredFoldersCostNoWatchesAndProjectsShareOneWatcher) {
  const fs::path app = home_.path() / "work" / "app";
  make_tree_with_ignored_folders(app);
  const fs::path web = home_.path() / "work" / "web";
  make_tree_with_ignored_folders(web);
  register_project("app", app);
  WorkspaceWatcher watcher(timing_);
  watcher.run_pass();
  // app, src, src/lib, docs.
  EXPECT_EQ(watcher.watch_count(), 4u);
  register_project("web", web);
  watcher.run_pass();
  // The count covers both projects together, 4 each, which shows that one watcher carries them
  // all.
  EXPECT_EQ(watcher.watch_count(), 8u);

  // A folder that appears later is watched, unless it is one of the ignored ones.
  fs::create_directories(app / "node_modules" / "late" / "deeper");
  fs::create_directories(app / "build" / "obj");
  // The file is written right after its folder, with no pass between, so it may exist before the
  // new folder is watched and must still be reported.
  fs::create_directories(app / "src" / "new");
  testing::write_text(app / "src" / "new" / "a.ts", "x");
  const auto entries = pass_until_entry(watcher);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].files_touched, std::vector<std::string>{"src/new/a.ts"});
  // Of the folders added since, src/new alone takes a watch: 8 + 1 = 9.
  EXPECT_EQ(watcher.watch_count(), 9u);

  // A removed project gives its watches back.
  projects_.erase(projects_.begin());
  ASSERT_TRUE(store::save_projects(projects_));
  watcher.run_pass();
  // app held five watches by now, its first four and src/new, so 9 - 5 leaves the four of web.
  EXPECT_EQ(watcher.watch_count(), 4u);
}

// The limit of 4 is spent in project order: small takes 1, big takes the remaining 3 of the 6 it
// needs, and later gets none. Once big is removed, small and later need 2 in all and both fit.
TEST_F(WorkspaceWatcherTest, ReachingTheWatchLimitMarksTheProjectAndSaysSo) {
  const fs::path big = home_.path() / "work" / "big";
  for (const char* d : {"a", "b", "c", "d", "e"}) fs::create_directories(big / d);
  const fs::path later = home_.path() / "work" / "later";
  fs::create_directories(later);
  const fs::path small = home_.path() / "work" / "small";
  fs::create_directories(small);
  register_project("small", small);
  register_project("big", big);
  // The clock is passed just to reach the limit, the parameter after it.
  WorkspaceWatcher watcher(timing_, common::clock(),
                           /*watch_limit=*/4);
  ::testing::internal::CaptureStderr();
  watcher.run_pass();
  register_project("later", later);
  watcher.run_pass();
  // The capture spans both passes, so it would also show a message repeated on the second pass.
  const std::string said = ::testing::internal::GetCapturedStderr();

  EXPECT_FALSE(workspace_watch_limited("id-small"));
  EXPECT_TRUE(workspace_watch_limited("id-big"));
  EXPECT_TRUE(workspace_watch_limited("id-later"));  // not even its own folder
  EXPECT_NE(said.find("项目 big 只有部分文件夹被监听"), std::string::npos) << said;
  EXPECT_NE(said.find("项目 later"), std::string::npos) << said;
  // Once per project, not once per folder.
  EXPECT_EQ(said.find("项目 big", said.find("项目 big") + 1), std::string::npos) << said;

  // Removing the big project frees its watches: the later one is watched on the next pass.
  projects_.erase(projects_.begin() + 1);
  ASSERT_TRUE(store::save_projects(projects_));
  watcher.run_pass();
  // The mark is kept by project id outside the watcher object, so removing the project has to
  // clear it as well.
  EXPECT_FALSE(workspace_watch_limited("id-big"));
  EXPECT_FALSE(workspace_watch_limited("id-later"));
  testing::write_text(later / "notes.txt", "x");
  const auto entries = pass_until_entry(watcher);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].project, "later");
}

// Neither the temp file of an atomic write nor the file it writes is the user's work;
// the user's own file beside them is.
TEST_F(WorkspaceWatcherTest, OurOwnAtomicWritesLeaveOnlyTheUsersFile) {
  const fs::path app = home_.path() / "work" / "app";
  fs::create_directories(app);
  register_project("app", app);
  WorkspaceWatcher watcher(timing_);
  watcher.run_pass();
  ASSERT_TRUE(common::write_file_atomic(app / "CLAUDE.md", "contract"));
  ASSERT_TRUE(common::write_file_atomic(app / "settings.json", "{}"));
  // The user's file gives the loop an entry to wait for. Without it, the test could prove the
  // silence about the other two files only by letting the whole bound run out.
  testing::write_text(app / "notes.md", "mine");
  const auto entries = pass_until_entry(watcher);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].files_touched, std::vector<std::string>{"notes.md"});
  EXPECT_EQ(entries[0].summary, "工作区变更：notes.md");
}

// The program's writers inside a project (the assistant's file tool, a skill folder it
// replaces, a line appended to a file) are not workspace changes while they write and
// just after; the user's edit of the same file once the grace is over is.
TEST_F(WorkspaceWatcherTest, FilesTheProgramWritesAreNotTheUsersWorkUntilTheUserEditsThem) {
  const fs::path app = home_.path() / "work" / "app";
  fs::create_directories(app / ".claude" / "skills" / "palimar-old");
  testing::write_text(app / ".claude" / "skills" / "palimar-old" / "SKILL.md", "old");
  register_project("app", app);
  WorkspaceWatcher watcher(timing_);
  watcher.run_pass();

  auto written = assistant::write_guarded_file((app / "src" / "app.py").string(), "print(1)\n");
  ASSERT_TRUE(written) << written.error();
  {
    // The folder is announced as our own write for as long as this object lives, so it has to be
    // created before the removal starts.
    const common::OwnWrite ours(app / ".claude" / "skills" / "palimar-old");
    fs::remove_all(app / ".claude" / "skills" / "palimar-old");
  }
  ASSERT_TRUE(common::append_file(app / "run.log", "line\n"));
  testing::write_text(app / "notes.md", "mine");
  auto entries = pass_until_entry(watcher);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].files_touched, std::vector<std::string>{"notes.md"});

  // The edit has to come after the grace period. Inside it, a change to src/app.py would still be
  // taken for the program's own write and leave no entry.
  std::this_thread::sleep_for(common::kOwnWriteGrace + milliseconds(200));
  testing::write_text(app / "src" / "app.py", "print(2)\n");
  // One entry is already there, so this loop waits for the second instead of using
  // pass_until_entry.
  for (int i = 0; i < 400 && entries.size() < 2; ++i) {
    watcher.run_pass();
    entries = workspace_entries();
    std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].files_touched, std::vector<std::string>{"src/app.py"});
}

}  // namespace
}  // namespace palimar::app
