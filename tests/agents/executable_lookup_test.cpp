#include <gtest/gtest.h>

#include "agents/executable_lookup.h"
#include "detect_fixture.h"
#include "store/paths.h"

namespace palimar::agents {
namespace {

using palimar::testing::TempDir;
using palimar::testing::write_text;
using testing_support::FixtureMachine;
using testing_support::make_process;
using testing_support::make_program;

TEST(ProjectAgentHints, MarkerTableOrderEachAgentOnce) {
  TempDir dir;
  write_text(dir.path() / "CLAUDE.md", "");
  fs::create_directories(dir.path() / ".claude");
  fs::create_directories(dir.path() / ".cursor");
  write_text(dir.path() / ".aider.conf.yml", "");
  EXPECT_EQ(detect_project_agent_hints(dir.path()),
            (std::vector<std::string>{"claude-code", "cursor", "aider"}));
  TempDir other;
  write_text(other.path() / ".github" / "copilot-instructions.md", "");
  EXPECT_EQ(detect_project_agent_hints(other.path()), std::vector<std::string>{"copilot-cli"});
  EXPECT_TRUE(detect_project_agent_hints(other.path() / "missing").empty());
}

TEST(FindProgramInFolder, SkipsAuxiliaryProgramsAndStopsBelowThreeLevels) {
  TempDir dir;
  const fs::path d = dir.path();
  make_program(d / "uninstall-cursor");
  make_program(d / "Cursor-Updater");
  write_text(d / "cursor.txt", "not executable");
  make_program(d / "a" / "b" / "cursor");
  EXPECT_EQ(find_program_in_folder(d, {"cursor"}), (d / "a" / "b" / "cursor").string());
  // Files of a folder come before its sub-folders.
  make_program(d / "a" / "Cursor.AppImage");
  EXPECT_EQ(find_program_in_folder(d, {"cursor"}), (d / "a" / "Cursor.AppImage").string());

  TempDir deep;
  make_program(deep.path() / "1" / "2" / "3" / "kimi");
  make_program(deep.path() / "1" / "2" / "3" / "4" / "qoder");
  EXPECT_EQ(find_program_in_folder(deep.path(), {"kimi"}), (deep.path() / "1/2/3/kimi").string());
  EXPECT_EQ(find_program_in_folder(deep.path(), {"qoder"}), std::nullopt);

  TempDir linked;
  fs::create_directory_symlink(d / "a", linked.path() / "link");
  EXPECT_EQ(find_program_in_folder(linked.path(), {"cursor"}), std::nullopt);
}

TEST(FindAgentExecutables, PathThenInstallFoldersThenShortcutsThenNameSearch) {
  FixtureMachine m;
  DetectedAgent cursor;
  cursor.id = "cursor";
  cursor.name = "Cursor";
  EXPECT_EQ(find_agent_executables(cursor, m.catalog()), std::nullopt);

  // A PATH hit in a browser folder is passed over for the install folder.
  fs::path browser_bin = m.sys / "My Browser" / "bin";
  make_program(browser_bin / "cursor");
  m.roots.path_list = browser_bin.string();
  m.apply();
  make_program(m.sys / "opt" / "Cursor" / "resources" / "cursor");
  make_program(m.sys / "opt" / "Cursor" / "uninstall");
  // Shared libraries next to the program often carry its name and the execute bit.
  make_program(m.sys / "opt" / "Cursor" / "libcursor.so");
  make_program(m.sys / "opt" / "Cursor" / "libcursor-ffmpeg.so.1");
  invalidate_agent_detection();
  EXPECT_EQ(find_agent_executables(cursor, m.catalog()),
            (m.sys / "opt/Cursor/resources/cursor").string());

  m.roots.path_list = (m.bin1).string();
  m.apply();
  make_program(m.bin1 / "cursor-agent");
  EXPECT_EQ(find_agent_executables(cursor, m.catalog()), (m.bin1 / "cursor-agent").string());

  // A menu entry without a resolvable program answers the entry itself.
  DetectedAgent qoder;
  qoder.id = "qoder";
  qoder.name = "Qoder";
  write_text(m.roots.user_menu_dirs[0] / "qoder.desktop",
             "[Desktop Entry]\nName=Qoder\nExec=/nowhere/qoder\n");
  invalidate_agent_detection();
  EXPECT_EQ(find_agent_executables(qoder, m.catalog()),
            (m.roots.user_menu_dirs[0] / "qoder.desktop").string());

  // Outside the catalogue: the evidence record sharing most name tokens.
  DetectedAgent found;
  found.id = "found-acme-ai-agent";
  found.name = "Acme AI Agent";
  fs::create_directories(m.sys / "opt" / "Acme AI Coding");         // one token: acme
  fs::create_directories(m.sys / "opt" / "Acme AI Agent");          // two: acme, agent
  fs::create_directories(m.sys / "opt" / "Acme AI Agent Browser");  // never a browser
  make_program(m.sys / "opt" / "Acme AI Coding" / "acme-coding");
  make_program(m.sys / "opt" / "Acme AI Agent Browser" / "acme-agent");
  invalidate_agent_detection();
  // The best folder holds no program yet: the next best record that gives one answers.
  EXPECT_EQ(find_agent_executables(found, m.catalog()),
            (m.sys / "opt" / "Acme AI Coding" / "acme-coding").string());
  make_program(m.sys / "opt" / "Acme AI Agent" / "bin" / "acme-agent");
  EXPECT_EQ(find_agent_executables(found, m.catalog()),
            (m.sys / "opt" / "Acme AI Agent" / "bin" / "acme-agent").string());
  DetectedAgent tiny;
  tiny.id = "x";
  tiny.name = "AI";
  EXPECT_EQ(find_agent_executables(tiny, m.catalog()), std::nullopt);
}

// Evidence that is not a file (a running process, a package) names nothing to start: a
// caller that took it for a program would count the agent as launchable and then try
// to start "process:codex".
TEST(FindAgentExecutables, AnswersOnlyFilesThatCanBeStarted) {
  FixtureMachine m;
  make_process(m.roots.proc_root, 41, std::string("codex\0", 6), "codex");
  make_process(m.roots.proc_root, 42, std::string("kimi-agent\0", 11), "kimi-agent");
  m.roots.dpkg_status = m.sys / "none";
  m.apply();
  invalidate_agent_detection();
  DetectedAgent codex;
  codex.id = "codex";
  codex.name = "Codex CLI";
  EXPECT_EQ(find_agent_executables(codex, m.catalog()), std::nullopt);
  DetectedAgent found;
  found.id = "found-kimi-agent";
  found.name = "Kimi Agent";
  EXPECT_EQ(find_agent_executables(found, m.catalog()), std::nullopt);

  // An install folder's record whose one program is a library answers nothing either.
  make_program(m.sys / "opt" / "Kimi Agent" / "libkimi-agent.so");
  invalidate_agent_detection();
  EXPECT_EQ(find_agent_executables(found, m.catalog()), std::nullopt);
  make_program(m.sys / "opt" / "Kimi Agent" / "kimi-agent");
  EXPECT_EQ(find_agent_executables(found, m.catalog()),
            (m.sys / "opt" / "Kimi Agent" / "kimi-agent").string());
}

TEST(SmallHelpers, BrowserShortcutsUniqueIdsAndPathKeys) {
  EXPECT_TRUE(not_browser_shortcut("/menu/Cursor.desktop"));
  EXPECT_FALSE(not_browser_shortcut("/menu/Kimi Browser.desktop"));
  EXPECT_FALSE(not_browser_shortcut("/menu/豆包浏览器.desktop"));
  EXPECT_TRUE(not_browser_shortcut("/browser/"));

  std::vector<std::string> ids{"codex"};
  push_unique_agent_id(ids, "__universal__");
  push_unique_agent_id(ids, "");
  push_unique_agent_id(ids, "codex");
  push_unique_agent_id(ids, "claude-code");
  EXPECT_EQ(ids, (std::vector<std::string>{"codex", "claude-code"}));

  const std::string key = store::normalize_path_key("/home/ann/work/app");
  EXPECT_TRUE(path_within_key(key, "/home/ann/work/app"));
  EXPECT_TRUE(path_within_key(key, "/Home/Ann/Work/App/src/"));
  EXPECT_FALSE(path_within_key(key, "/home/ann/work/app2"));
  EXPECT_FALSE(path_within_key(key, "/home/ann/work"));
  EXPECT_FALSE(path_within_key(key, "///"));
  EXPECT_EQ(name_tokens("GitHub Copilot CLI AI"),
            (std::vector<std::string>{"github", "copilot", "cli"}));
}

}  // namespace
}  // namespace palimar::agents
