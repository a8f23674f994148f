/*
 * Checks the pure rules behind workspace change entries, mostly on made-up paths. is_watch_noise
 * and is_ignored_folder decide which paths do not count, and workspace_change_summary,
 * workspace_change_entry and relative_to_project turn the remaining ones into a ledger entry.
 */
#include "app/workspace_change.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace palimar::app {
namespace {

namespace fs = std::filesystem;

TEST(WatchNoise, FoldersOwnFilesAndDirectories) {
  const struct {
    const char* path;
    bool noise;
  } cases[] = {
      {"/w/app/src/main.rs", false},
      {"/w/app/node_modules/x/index.js", true},
      {"/w/app/.git/index", true},
      {"/w/app/Build/out.o", true},    // folder names match in any letter case
      {"/w/temp/app/src/a.ts", true},  // anywhere in the absolute path
      {"/w/app/builder/a.ts", false},  // whole folder names only
      {"/w/app/CLAUDE.md", true},
      {"/w/app/docs/Agents.MD", true},
      {"/w/app/readme.md", false},
      {"/w/app/deleted-folder", false},  // a path that no longer exists is no noise
      // The temp file of our own atomic write, whatever the target.
      {"/w/app/CLAUDE.md.tmp-31891-23-999203", true},
      {"/w/app/src/config.json.tmp-7-0-5", true},
      {"/w/app/notes.tmp-7-0", false},  // a user's names that only look alike
      {"/w/app/plan.tmp-draft-1-2", false},
      {"/w/app/a.tmp-1-2-3x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_watch_noise(c.path), c.noise) << c.path;
  testing::TempDir dir;
  // The folder has to exist: a directory is noise because a look at the disk says so, while the
  // missing path in the table is kept.
  fs::create_directories(dir.path() / "sub");
  EXPECT_TRUE(is_watch_noise(dir.path() / "sub"));
}

TEST(WatchNoise, IgnoredFoldersAreNamedWhole) {
  for (const char* folder : {"/w/app/node_modules", "/w/app/.git", "/w/app/Target", "/w/app/dist"})
    EXPECT_TRUE(is_ignored_folder(folder)) << folder;
  // Just the last part of the path is judged here, so a folder below node_modules is not ignored
  // by itself, whereas is_watch_noise matches a folder name anywhere in the path.
  for (const char* folder : {"/w/app/src", "/w/app/builder", "/w/node_modules/app"})
    EXPECT_FALSE(is_ignored_folder(folder)) << folder;
}

TEST(WorkspaceChange, SummaryAndEntry) {
  // The first three files are named without their folders, and the closing number is the total, 5,
  // not the 2 left out.
  EXPECT_EQ(workspace_change_summary({"src/app.ts", "index.css", "src/main.rs", "a", "b"}),
            "工作区变更：app.ts、index.css、main.rs、等 5 个文件");
  // The file name has 43 characters and is cut to 32 before the ellipsis.
  EXPECT_EQ(workspace_change_summary({"x/" + std::string(40, 'n') + ".ts"}),
            "工作区变更：" + std::string(32, 'n') + "…");

  std::vector<std::string> many;
  for (int i = 0; i < 120; ++i) many.push_back("f" + std::to_string(i));
  const store::LedgerEntry e =
      workspace_change_entry("proj", many, 7, "2026-01-01T00:00:00.000+08:00");
  EXPECT_EQ(e.kind, "workspace_change");
  EXPECT_EQ(e.agent, "Palimar Watcher");
  EXPECT_EQ(e.source, "watcher");
  // The stored list stops at 50 paths, but the scale and the summary still give the full 120.
  EXPECT_EQ(e.files_touched.size(), 50u);
  ASSERT_TRUE(e.change_scale);
  EXPECT_EQ(e.change_scale->files, 120);
  EXPECT_EQ(e.change_scale->lines, 7);
  EXPECT_TRUE(e.summary.ends_with("、等 120 个文件"));

  EXPECT_EQ(relative_to_project("/w/app/src/a.ts", "/w/app/"), "src/a.ts");
  // "/w/app" is a text prefix of "/w/application" but not its parent folder, so the path comes
  // back whole.
  EXPECT_EQ(relative_to_project("/w/application/a.ts", "/w/app"), "/w/application/a.ts");
}

}  // namespace
}  // namespace palimar::app
