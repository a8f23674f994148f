// Detection with the tables the program installs at start-up (the store's 70-entry
// catalogue and the profiles file), on a machine laid out under a temp HOME and PATH.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>

#include "agents/agent_detection.h"
#include "agents/executable_lookup.h"
#include "agents/sessions_list.h"
#include "detect_fixture.h"
#include "store/agent_catalog.h"

extern char** environ;

namespace palimar::agents {
namespace {

using palimar::testing::write_text;
using testing_support::find_agent;
using testing_support::FixtureMachine;
using testing_support::make_program;

bool has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// The fixture machine seen by the machine detection, which reads the real tables.
class RealCatalogDetection : public ::testing::Test {
 protected:
  RealCatalogDetection() { invalidate_agent_detection(); }
  FixtureMachine m;
};

TEST_F(RealCatalogDetection, AnEmptyMachineListsTheSeventyEntriesNotInstalled) {
  const auto catalog = store::agent_catalog();
  ASSERT_EQ(catalog.size(), 70u);
  auto list = detect_agents();
  ASSERT_EQ(list.size(), catalog.size());
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].id, catalog[i].id);
    EXPECT_EQ(list[i].name, catalog[i].name);
    EXPECT_EQ(list[i].category, catalog[i].category);
    EXPECT_EQ(list[i].instruction_file, catalog[i].instruction_file);
    EXPECT_EQ(list[i].supports_hooks, catalog[i].supports_hooks) << list[i].id;
    EXPECT_FALSE(list[i].installed) << list[i].id;
    EXPECT_TRUE(list[i].evidence.empty()) << list[i].id;
    EXPECT_EQ(list[i].command, std::nullopt) << list[i].id;
  }
}

TEST_F(RealCatalogDetection, ProgramOnPathAndAnIdeMenuEntryGiveTheirEvidence) {
  const fs::path h = m.home.path();
  make_program(m.bin1 / "claude");
  // An IDE unpacked outside the install folders, known only by its menu entry.
  const fs::path windsurf = h / "Apps" / "Windsurf" / "windsurf-bin";
  make_program(windsurf);
  const fs::path entry = m.roots.user_menu_dirs[0] / "windsurf.desktop";
  write_text(entry, "[Desktop Entry]\nType=Application\nName=Windsurf\nExec=\"" +
                        windsurf.string() + "\" %F\nIcon=windsurf\n");
  // A menu entry whose program is gone still shows the IDE, by the entry's own path.
  const fs::path trae_entry = m.roots.system_menu_dirs[1] / "trae-cn.desktop";
  write_text(trae_entry,
             "[Desktop Entry]\nType=Application\nName=Trae CN\nExec=/nowhere/trae-cn %U\n");
  fs::create_directories(h / ".claude");

  auto list = detect_agents();
  ASSERT_EQ(list.size(), 70u);

  const DetectedAgent* claude = find_agent(list, "claude-code");
  ASSERT_TRUE(claude);
  EXPECT_TRUE(claude->installed);
  EXPECT_EQ(claude->command, (m.bin1 / "claude").string());
  EXPECT_EQ(claude->evidence, std::vector<std::string>{(h / ".claude").string()});

  const DetectedAgent* ws = find_agent(list, "windsurf");
  ASSERT_TRUE(ws);
  EXPECT_TRUE(ws->installed);
  // Seen as a menu entry and as an installed application, the program is listed once.
  EXPECT_EQ(ws->evidence, std::vector<std::string>{windsurf.string()});

  // Filed under the closer of the two Trae entries.
  const DetectedAgent* trae_cn = find_agent(list, "trae-cn");
  ASSERT_TRUE(trae_cn);
  EXPECT_TRUE(trae_cn->installed);
  EXPECT_EQ(trae_cn->evidence, std::vector<std::string>{trae_entry.string()});

  // The program a dispatched todo would start.
  EXPECT_EQ(find_agent_executables(*claude, store_agent_tables()->catalog()),
            (m.bin1 / "claude").string());
  EXPECT_EQ(find_agent_executables(*ws, store_agent_tables()->catalog()), windsurf.string());

  // Nothing else on the machine: every other entry stays not installed.
  for (const auto& a : list) {
    if (a.id != "claude-code" && a.id != "windsurf" && a.id != "trae-cn") {
      EXPECT_FALSE(a.installed) << a.id << " " << ::testing::PrintToString(a.evidence);
    }
  }
}

TEST_F(RealCatalogDetection, ARealProcessNamedLikeACatalogueCommandIsSeenThroughProc) {
  // A copy of a harmless program under the name of a catalogue command, running for real.
  const fs::path program = m.sys / "npm-global" / "bin" / "qwen";
  fs::create_directories(program.parent_path());
  fs::copy_file("/bin/sleep", program);
  fs::permissions(program, fs::perms(0755));
  std::string path_text = program.string();
  char* argv[] = {path_text.data(), const_cast<char*>("30"), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);

  m.roots.proc_root = "/proc";
  m.apply();
  invalidate_agent_detection();
  auto list = detect_agents();
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);

  ASSERT_GE(list.size(), 70u);
  const DetectedAgent* qwen = find_agent(list, "qwen-code");
  ASSERT_TRUE(qwen);
  EXPECT_TRUE(qwen->installed);
  EXPECT_TRUE(has(qwen->evidence, "process:qwen")) << ::testing::PrintToString(qwen->evidence);
  // Not on the temp PATH, so no program is offered to start it.
  EXPECT_EQ(qwen->command, std::nullopt);
}

TEST_F(RealCatalogDetection, ProfilesFileAndDiscoveredAgentsFollowTheCatalogue) {
  const fs::path h = m.home.path();
  fs::create_directories(h / ".myagent");
  write_text(m.home.data_dir() / "agent-profiles.json",
             R"([{"id":"codex","name":"My Codex"},)"
             R"({"id":"my-agent","name":"My Agent","detect_paths":["~/.myagent"]},)"
             R"({"id":"rules","name":"Rules","global_instructions":["~/.rules/G.md"]}])");
  fs::create_directories(h / ".local" / "opt" / "Acme AI Agent 3.1");

  auto list = detect_agents();
  ASSERT_EQ(list.size(), 73u);
  EXPECT_EQ(list[1].id, "codex");
  EXPECT_EQ(list[1].name, "Codex CLI");  // a profile never renames a catalogue entry
  EXPECT_EQ(list[70].id, "found-acme-ai-agent");
  EXPECT_EQ(list[70].evidence,
            std::vector<std::string>{(h / ".local/opt/Acme AI Agent 3.1").string()});
  EXPECT_EQ(list[71].id, "my-agent");
  EXPECT_EQ(list[71].evidence, std::vector<std::string>{(h / ".myagent").string()});
  EXPECT_TRUE(list[71].installed);
  EXPECT_EQ(list[72].id, "rules");
  EXPECT_EQ(list[72].evidence,
            std::vector<std::string>{(m.home.data_dir() / "agent-profiles.json").string()});
  // The discovered agent shows under the name detection gave it; the store knows only the id.
  EXPECT_EQ(agent_display_name("found-acme-ai-agent"), "Acme AI Agent");
  EXPECT_EQ(agent_display_name("codex"), "Codex CLI");
  EXPECT_EQ(store::agent_display_name("found-acme-ai-agent"), "found-acme-ai-agent");
}

}  // namespace
}  // namespace palimar::agents
