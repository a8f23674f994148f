/*
 * Checks how a folder list becomes a map from program name to full path, and how Windows extension
 * and list rules turn text into keys and folders. The index tests put real files in temporary
 * folders, scan a colon-separated list and read the map back. The two Windows tests work on
 * strings alone, so they need no files.
 */
#include <gtest/gtest.h>

#include "agents/path_index.h"
#include "detect_fixture.h"

namespace palimar::agents {
namespace {

using palimar::testing::TempDir;
using palimar::testing::write_text;
using testing_support::make_program;

TEST(IndexPathPrograms, EarlierFoldersWinAndOnlyExecutableFilesCount) {
  TempDir a, b;
  make_program(a.path() / "claude");
  make_program(b.path() / "claude");
  // Keys are lower-cased while the value keeps the spelling on disk, so this file is found under
  // "codex".
  make_program(b.path() / "CODEX");
  make_program(b.path() / "gemini.sh");
  write_text(b.path() / "notexec", "x");
  fs::create_directories(b.path() / "folderprog");
  // With the execute bits set, folderprog can be rejected for being a folder but not for lacking
  // permission.
  fs::permissions(b.path() / "folderprog", fs::perms(0755));
  fs::create_symlink(b.path() / "CODEX", a.path() / "codex-link");
  fs::create_symlink(b.path() / "missing", a.path() / "dangling");

  PathIndex index;
  // An entry present before the scan must survive, although a listed folder holds a program of the
  // same name.
  index["preset"] = "/kept";
  make_program(a.path() / "preset");
  index_path_programs(index,
                      a.path().string() + ":relative/bin::" + b.path().string() + ":/nonexistent");
  EXPECT_EQ(index["claude"], (a.path() / "claude").string());
  EXPECT_EQ(index["codex"], (b.path() / "CODEX").string());
  EXPECT_EQ(index["codex-link"], (a.path() / "codex-link").string());
  EXPECT_EQ(index["gemini.sh"], (b.path() / "gemini.sh").string());
  EXPECT_EQ(index["preset"], "/kept");
  EXPECT_FALSE(index.count("notexec"));
  EXPECT_FALSE(index.count("folderprog"));
  EXPECT_FALSE(index.count("dangling"));
}

TEST(IndexPathPrograms, RelativeEntriesAreNeverSearched) {
  TempDir a;
  make_program(a.path() / "tool");
  auto old = fs::current_path();
  // If "." were searched, it would now find tool. The working folder belongs to the whole process,
  // so it is put back before the temp folder goes away.
  fs::current_path(a.path());
  PathIndex index;
  index_path_programs(index, ".::tool-dir");
  fs::current_path(old);
  EXPECT_TRUE(index.empty());
}

TEST(PathextProgramKeys, TheExtensionRuleOfPathextSystems) {
  using Keys = std::vector<std::string>;
  EXPECT_EQ(pathext_program_keys("claude.cmd", std::nullopt), (Keys{"claude", "claude.cmd"}));
  EXPECT_EQ(pathext_program_keys("CLAUDE.EXE", std::nullopt), (Keys{"claude", "claude.exe"}));
  // A repeated extension is stripped until none is left, giving "claude" and not "claude.exe"; the
  // second key keeps the full name.
  EXPECT_EQ(pathext_program_keys("claude.exe.exe", std::nullopt),
            (Keys{"claude", "claude.exe.exe"}));
  EXPECT_EQ(pathext_program_keys("claude.ps1", std::nullopt), Keys{});
  EXPECT_EQ(pathext_program_keys("claude", std::nullopt), Keys{});
  EXPECT_EQ(pathext_program_keys(".exe", std::nullopt), Keys{});
  EXPECT_EQ(pathext_program_keys("claude.ps1", ".PS1;;.EXE"), (Keys{"claude", "claude.ps1"}));
  EXPECT_EQ(pathext_program_keys("claude.cmd", ".PS1"), Keys{});
  // An empty extension list acts like an absent one, while ".PS1" above replaces the defaults and
  // shuts out .cmd.
  EXPECT_EQ(pathext_program_keys("claude.cmd", ""), (Keys{"claude", "claude.cmd"}));
}

TEST(SplitWindowsPathList, QuotesGroupFoldersHoldingSemicolons) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split_windows_path_list(R"(C:\a;;"C:\b;c";C:\d)"), (V{"C:\\a", "C:\\b;c", "C:\\d"}));
  EXPECT_EQ(split_windows_path_list(""), V{});
}

}  // namespace
}  // namespace palimar::agents
