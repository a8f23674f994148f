#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "agents/agent_commands.h"
#include "agents/agent_detection.h"
#include "agents/evidence_scan.h"
#include "agents/single_flight_cache.h"
#include "detect_fixture.h"

namespace palimar::agents {
namespace {

using namespace std::chrono_literals;
using palimar::testing::write_text;
using testing_support::catalog_row;
using testing_support::find_agent;
using testing_support::FixtureMachine;
using testing_support::FixtureTables;
using testing_support::make_process;
using testing_support::make_program;
using testing_support::sample_catalog;

TEST(DetectAgents, AnEmptyMachineListsEveryCatalogueEntryNotInstalled) {
  FixtureMachine m;
  auto list = m.detect();
  const auto catalog = sample_catalog();
  ASSERT_EQ(list.size(), catalog.size());
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].id, catalog[i].id);
    EXPECT_EQ(list[i].name, catalog[i].name);
    EXPECT_EQ(list[i].vendor, catalog[i].vendor);
    EXPECT_EQ(list[i].instruction_file, catalog[i].instruction_file);
    EXPECT_EQ(list[i].description, catalog[i].description);
    EXPECT_FALSE(list[i].installed) << list[i].id;
    EXPECT_TRUE(list[i].evidence.empty()) << list[i].id;
    EXPECT_EQ(list[i].command, std::nullopt) << list[i].id;
  }
  EXPECT_TRUE(find_agent(list, "claude-code")->supports_hooks);
}

TEST(DetectAgents, ProgramOnPathMenuEntryAndRunningProcessAreEvidence) {
  FixtureMachine m;
  make_program(m.bin2 / "claude");
  make_program(m.bin1 / "cursor-agent");
  make_program(m.bin2 / "cursor");
  // An IDE installed with an application entry whose program sits in an install folder.
  make_program(m.sys / "opt" / "Trae CN" / "trae-cn-bin");
  write_text(m.roots.system_menu_dirs[1] / "trae-cn.desktop",
             "[Desktop Entry]\nType=Application\nName=Trae CN\nExec=\"" +
                 (m.sys / "opt/Trae CN/trae-cn-bin").string() + "\" %F\n");
  // A running process whose name is a catalogue command.
  make_process(m.roots.proc_root, 4242, std::string("/home/x/.npm/bin/codex\0exec\0", 28),
               "node\n");
  fs::create_directories(m.home.path() / ".claude");

  auto list = m.detect();
  const DetectedAgent* claude = find_agent(list, "claude-code");
  ASSERT_TRUE(claude);
  EXPECT_TRUE(claude->installed);
  EXPECT_EQ(claude->command, (m.bin2 / "claude").string());
  EXPECT_EQ(claude->evidence, std::vector<std::string>{(m.home.path() / ".claude").string()});

  const DetectedAgent* cursor = find_agent(list, "cursor");
  ASSERT_TRUE(cursor);
  // The first command with a hit gives the program, whichever PATH folder holds it.
  EXPECT_EQ(cursor->command, (m.bin2 / "cursor").string());
  EXPECT_TRUE(cursor->evidence.empty());
  EXPECT_TRUE(cursor->installed);

  const DetectedAgent* trae_cn = find_agent(list, "trae-cn");
  ASSERT_TRUE(trae_cn);
  EXPECT_TRUE(trae_cn->installed);
  // Menu entries are scanned before install folders.
  EXPECT_EQ(trae_cn->evidence,
            (std::vector<std::string>{(m.sys / "opt/Trae CN/trae-cn-bin").string(),
                                      (m.sys / "opt/Trae CN").string()}));
  EXPECT_EQ(trae_cn->command, std::nullopt);

  const DetectedAgent* codex = find_agent(list, "codex");
  ASSERT_TRUE(codex);
  EXPECT_TRUE(codex->installed);
  EXPECT_EQ(codex->evidence, std::vector<std::string>{"process:codex"});
  EXPECT_EQ(list.size(), sample_catalog().size());
}

TEST(DetectAgents, CatalogueEvidenceLimits) {
  FixtureMachine m;
  // Four of the five detect paths exist: only the first three are listed.
  fs::create_directories(m.home.path() / ".copilot");
  write_text(m.home.path() / ".copilot" / "session-store.db", "");
  fs::create_directories(m.home.path() / ".local/share/Programs/GitHub Copilot");
  // A file, so that the application-data scan does not add it as a folder trace.
  write_text(m.home.path() / ".config/GitHub Copilot", "");
  auto list = m.detect();
  const DetectedAgent* copilot = find_agent(list, "copilot-cli");
  ASSERT_TRUE(copilot);
  EXPECT_EQ(copilot->evidence,
            (std::vector<std::string>{
                (m.home.path() / ".copilot").string(),
                (m.home.path() / ".copilot/session-store.db").string(),
                (m.home.path() / ".local/share/Programs/GitHub Copilot").string()}));
}

TEST(RunDetection, ScanEvidenceIsAddedOnceAndAtMostFive) {
  FixtureMachine m;
  FixtureTables tables(sample_catalog(), {}, "/p/agent-profiles.json");
  std::vector<AgentEvidence> scan;
  for (int i = 0; i < 7; ++i) scan.push_back({"Claude", "/e/" + std::to_string(i), "开始菜单"});
  scan.insert(scan.begin() + 1, {"claude", "/e/0", "AppData"});
  auto r = run_detection(tables, {}, scan);
  const DetectedAgent* claude = find_agent(r.agents, "claude-code");
  ASSERT_TRUE(claude);
  EXPECT_EQ(claude->evidence, (std::vector<std::string>{"/e/0", "/e/1", "/e/2", "/e/3", "/e/4"}));
  EXPECT_TRUE(claude->installed);
  // The fallback choice: the normalized name equals a command of an entry.
  auto r2 = run_detection(tables, {}, {{"cursor-agent", "process:cursor-agent", "运行进程"}});
  EXPECT_EQ(find_agent(r2.agents, "cursor")->evidence,
            std::vector<std::string>{"process:cursor-agent"});
}

TEST(RunDetection, DiscoveredAgentsFromKindsThatMayCreateThem) {
  FixtureMachine m;
  FixtureTables tables(sample_catalog(), {}, "/p/agent-profiles.json");
  const std::string chinese_only = "智能体助理";
  std::vector<AgentEvidence> scan = {
      {"Acme AI Coding 1.0", "/opt/acme1", "注册表卸载项"},
      {"Acme AI Coding 2.0", "/opt/acme2", "注册表卸载项"},
      {"Acme AI Coding 2.0 beta", "/opt/acme3", "安装目录"},
      {chinese_only, "/menu/x.desktop", "开始菜单"},
      {"Devin Helper", "process:devin-helper", "运行进程"},  // processes never create agents
      {"Warp Drive", "/home/.warp-drive", "用户目录"},       // nor home folders
      {"Hermes Desktop", "/data/hermes", "数据目录"},
      {"AI Agent Updater", "/opt/updater", "安装目录"},  // auxiliary
      {"Plain Editor", "/opt/plain", "安装目录"},        // no keyword
  };
  auto r = run_detection(tables, {}, scan);
  std::vector<DetectedAgent> found(r.agents.begin() + static_cast<long>(sample_catalog().size()),
                                   r.agents.end());
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].id, "found-acme-ai-coding");
  EXPECT_EQ(found[0].name, "Acme AI Coding");
  EXPECT_EQ(found[0].evidence, (std::vector<std::string>{"/opt/acme1", "/opt/acme2"}));
  EXPECT_EQ(found[0].vendor, "本机发现");
  EXPECT_EQ(found[0].region, "local");
  EXPECT_EQ(found[0].category, "desktop");
  EXPECT_EQ(found[0].instruction_file, "AGENTS.md");
  EXPECT_EQ(found[0].command, std::nullopt);
  EXPECT_TRUE(found[0].installed);
  EXPECT_FALSE(found[0].supports_hooks);
  EXPECT_EQ(
      found[0].description,
      "本机动态发现（注册表卸载项），不在静态注册表中。可以像其他 Agent 一样分配人设、注入契约。");
  EXPECT_EQ(found[1].id, "found-acme-ai-coding-2-0-beta");
  EXPECT_EQ(
      found[1].description,
      "本机动态发现（安装目录），不在静态注册表中。可以像其他 Agent 一样分配人设、注入契约。");
  // SipHash-1-3 (keys 0, 0) of the name's bytes and 0xFF.
  EXPECT_EQ(found[2].id, "found-995f22afdf26bc95");
  EXPECT_EQ(found[2].name, chinese_only);
  EXPECT_EQ(found[3].id, "found-hermes-desktop");
  EXPECT_EQ(found[3].description,
            "本机动态发现（数据目录）。桌面客户端通常没有规则落点，目前支持推送人设与任务，不要当作"
            "已注入契约。");
  ASSERT_EQ(r.discovered_names.size(), 4u);
  EXPECT_EQ(r.discovered_names[0],
            (std::pair<std::string, std::string>{"found-acme-ai-coding", "Acme AI Coding"}));
}

TEST(DiscoveredNames, DisplayNameAndSlugRules) {
  struct Case {
    const char* raw;
    const char* display;
    const char* slug;
  } cases[] = {
      {"Acme AI Coding 2.3.1 (x64)", "Acme AI Coding", "acme-ai-coding"},
      {"Acme AI Coding 2.0 beta", "Acme AI Coding 2.0 beta", "acme-ai-coding-2-0-beta"},
      {"  Foo Agent v1.2 V3 (x64) (User) (User)  ", "Foo Agent", "foo-agent"},
      {"v2", "v2", "v2"},
      {"智能体 AI", "智能体 AI", "ai"},
      {"Kimi\tDesktop   1.0", "Kimi Desktop", "kimi-desktop"},
      {"Claude 2.0+", "Claude 2.0+", "claude-2-0"},
      {"A Very Long Agent Name That Goes On And On Forever 9",
       "A Very Long Agent Name That Goes On And ", "a-very-long-agent-name-that-goes-on-and"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(discovered_display_name(c.raw), c.display) << c.raw;
    EXPECT_EQ(discovered_slug(discovered_display_name(c.raw)), c.slug) << c.raw;
  }
  // A name without ASCII letters or digits: the SipHash-1-3 (keys 0, 0) of its bytes and
  // 0xFF, in hexadecimal without leading zeros.
  EXPECT_EQ(discovered_slug("豆包编程助手"), "63ead594a6e2f6c5");
  EXPECT_EQ(discovered_slug("——"), "639dbebcbff99e63");
  EXPECT_EQ(discovered_slug("豆包"), "9f3afac4e1ef4e5");  // 15 digits
}

TEST(DetectAgents, UserProfilesAfterCatalogueAndDiscovered) {
  FixtureMachine m;
  fs::create_directories(m.home.path() / ".myagent");
  UserAgentProfile same_id{"codex", "My Codex", {}, {"~/.codex/AGENTS.md"}, {}, {}, ""};
  UserAgentProfile with_path{"my-agent", "My Agent", {"~/.myagent", "~/.missing", "  "}, {}, {},
                             {},         "  "};
  UserAgentProfile only_missing{"ghost", "Ghost", {"~/.ghost"}, {}, {}, {}, "notes"};
  UserAgentProfile instructions{"rules",    "Rules", {"~/.nothing"}, {"~/.rules/G.md"},
                                {"", ".r"}, {},      " keep  "};
  UserAgentProfile skills{"skills", "Skills", {}, {}, {}, {"~/.skills"}, ""};
  m.set_profiles({same_id, with_path, only_missing, instructions, skills});
  auto list = m.detect();
  const size_t n = sample_catalog().size();
  ASSERT_EQ(list.size(), n + 3);
  EXPECT_EQ(find_agent(list, "codex")->name, "Codex CLI");
  const DetectedAgent& a = list[n];
  EXPECT_EQ(a.id, "my-agent");
  EXPECT_EQ(a.vendor, "自定义档案");
  EXPECT_EQ(a.region, "local");
  EXPECT_EQ(a.category, "custom");
  EXPECT_EQ(a.evidence, std::vector<std::string>{(m.home.path() / ".myagent").string()});
  EXPECT_EQ(a.instruction_file, "AGENTS.md");
  EXPECT_EQ(a.description, "用户自定义 Agent 档案（agent-profiles.json）");
  EXPECT_TRUE(a.installed);
  EXPECT_EQ(a.command, std::nullopt);
  const DetectedAgent& b = list[n + 1];
  EXPECT_EQ(b.id, "rules");
  EXPECT_EQ(b.evidence,
            std::vector<std::string>{(m.home.path() / ".ostrand/agent-profiles.json").string()});
  EXPECT_EQ(b.instruction_file, "");  // the first project rule, even when empty
  EXPECT_EQ(b.description, " keep  ");
  EXPECT_EQ(list[n + 2].id, "skills");
}

TEST(DetectAgents, CachedForTwoMinutesUntilInvalidated) {
  FixtureMachine m;
  auto first = m.detect();
  EXPECT_FALSE(find_agent(first, "claude-code")->installed);
  make_program(m.bin1 / "claude");
  m.clock().advance(119s);
  EXPECT_EQ(m.detect(), first);
  m.clock().advance(2s);
  // Detection is stale; the PATH index is rebuilt on every run.
  EXPECT_TRUE(find_agent(m.detect(), "claude-code")->installed);

  fs::create_directories(m.home.path() / ".config" / "Claude Desktop");
  m.clock().advance(121s);
  // The evidence scan is still within its ten minutes.
  EXPECT_EQ(find_agent(m.detect(), "claude-code")->evidence, std::vector<std::string>{});
  m.detection->invalidate();
  EXPECT_EQ(find_agent(m.detect(), "claude-code")->evidence,
            std::vector<std::string>{(m.home.path() / ".config" / "Claude Desktop").string()});
}

TEST(EvidenceScan, CachedForTenMinutes) {
  FixtureMachine m;
  EXPECT_TRUE(scan_agent_evidence().empty());
  fs::create_directories(m.home.path() / ".claude");
  m.clock().advance(599s);
  EXPECT_TRUE(scan_agent_evidence().empty());
  m.clock().advance(2s);
  EXPECT_EQ(
      scan_agent_evidence(),
      (std::vector<AgentEvidence>{{"claude", (m.home.path() / ".claude").string(), "用户目录"}}));
}

TEST(EvidenceScan, ProbeOrderAndDuplicates) {
  FixtureMachine m;
  const fs::path h = m.home.path();
  make_program(m.bin1 / "kimi");
  write_text(m.roots.user_menu_dirs[0] / "kimi.desktop", "[Desktop Entry]\nName=Kimi\nExec=kimi\n");
  write_text(m.roots.desktop_dirs[0] / "kimi.desktop", "[Desktop Entry]\nName=KIMI\nExec=kimi\n");
  fs::create_directories(h / ".config" / "Cursor");
  fs::create_directories(h / ".config" / "CursorUpdater");
  write_text(h / ".config" / "Codex", "a file, not a folder");
  fs::create_directories(m.sys / "opt" / "Qoder");
  make_program(h / ".local" / "bin" / "claude");
  write_text(h / ".local" / "bin" / "codex-notes", "not a program");
  fs::create_directories(h / ".claude");
  fs::create_directories(h / ".cache");
  write_text(h / ".codex", "file");
  write_text(m.roots.dpkg_status, "Package: trae\nStatus: install ok installed\n");
  write_text(m.roots.dpkg_info_dir / "trae.list", "/usr/share/applications/trae.desktop\n");
  fs::create_directories(h / ".local" / "share" / "Moonshot");
  fs::create_directories(h / ".local" / "share" / "kimi-desktop");
  make_process(m.roots.proc_root, 10, std::string("trae\0", 5), "trae");
  make_process(m.roots.proc_root, 11, std::string("trae\0", 5), "trae");

  std::vector<AgentEvidence> want = {
      {"Kimi", (m.bin1 / "kimi").string(), "开始菜单"},
      {"Cursor", (h / ".config/Cursor").string(), "AppData"},
      {"Qoder", (m.sys / "opt/Qoder").string(), "安装目录"},
      {"claude", (h / ".local/bin/claude").string(), "安装目录"},
      {"claude", (h / ".claude").string(), "用户目录"},
      {"Kimi", (m.bin1 / "kimi").string(), "开始菜单"},  // placeholder, replaced below
  };
  auto got = scan_agent_evidence();
  // The desktop's KIMI entry points at the same program as the menu's Kimi: it stays once.
  ASSERT_GE(got.size(), 5u);
  EXPECT_EQ(std::vector<AgentEvidence>(got.begin(), got.begin() + 5),
            std::vector<AgentEvidence>(want.begin(), want.begin() + 5));
  std::vector<AgentEvidence> rest(got.begin() + 5, got.end());
  std::vector<AgentEvidence> want_rest = {
      {"trae", (m.roots.dpkg_info_dir / "trae.list").string(), "注册表卸载项"},
      {"Kimi", (h / ".local/share/kimi-desktop").string(), "数据目录"},
      {"Kimi", (h / ".local/share/Moonshot").string(), "数据目录"},
      {"trae", "process:trae", "运行进程"},
  };
  EXPECT_EQ(rest, want_rest);
}

// Tables whose catalogue read (once per detection run) is held until released.
class GatedTables final : public AgentTables {
 public:
  std::vector<CatalogAgent> catalog() const override {
    ++reads;
    while (!release) std::this_thread::yield();
    return sample_catalog();
  }
  std::vector<UserAgentProfile> user_profiles() const override { return {}; }
  fs::path profiles_path() const override { return "/p/agent-profiles.json"; }
  mutable std::atomic<int> reads{0};
  std::atomic<bool> release{false};
};

TEST(DetectAgents, ALateCallerWaitsForTheDetectionInFlight) {
  FixtureMachine m;
  auto tables = std::make_shared<GatedTables>();
  m.use_tables(tables);
  std::vector<DetectedAgent> a, b;
  std::thread first([&] { a = m.detect(); });
  while (tables->reads == 0) std::this_thread::yield();
  std::thread second([&] { b = m.detect(); });
  while (m.detection->waiters() == 0) std::this_thread::yield();
  tables->release = true;
  first.join();
  second.join();
  EXPECT_EQ(tables->reads, 1);
  EXPECT_EQ(a.size(), sample_catalog().size());
  EXPECT_EQ(a, b);
}

TEST(EvidenceScan, SpecialFilesUnderScannedFoldersAreNotOpened) {
  FixtureMachine m;
  auto fifo = m.roots.user_menu_dirs[0] / "claude.desktop";
  fs::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  fs::create_directories(m.roots.dpkg_status.parent_path());
  ASSERT_EQ(::mkfifo(m.roots.dpkg_status.c_str(), 0644), 0);
  auto got = scan_agent_evidence();
  // The name of the file still counts; its content is never read.
  EXPECT_EQ(got, (std::vector<AgentEvidence>{{"claude", fifo.string(), "开始菜单"}}));
}

TEST(SingleFlightCache, InvalidateDetachesTheBuildInFlight) {
  FixtureMachine m;
  SingleFlightCache<int> cache(10s);
  std::atomic<bool> inside{false}, release{false};
  std::thread old_build([&] {
    EXPECT_EQ(cache.get([&] {
      inside = true;
      while (!release) std::this_thread::yield();
      return 1;
    }),
              1);
  });
  while (!inside) std::this_thread::yield();
  cache.invalidate();
  // A caller after the invalidation does not take the older build's value.
  EXPECT_EQ(cache.get([] { return 2; }), 2);
  release = true;
  old_build.join();
  EXPECT_EQ(cache.get([] { return 3; }), 2);
  m.clock().advance(11s);
  EXPECT_EQ(cache.get([] { return 4; }), 4);
}

TEST(SingleFlightCache, AFailedBuildLetsTheNextCallerBuild) {
  FixtureMachine m;
  SingleFlightCache<int> cache(10s);
  EXPECT_THROW(cache.get([]() -> int { throw std::runtime_error("x"); }), std::runtime_error);
  EXPECT_EQ(cache.get([] { return 5; }), 5);
}

TEST(DetectAgents, DiscoveredNamesFollowTheLatestRun) {
  FixtureMachine m;
  fs::create_directories(m.sys / "opt" / "Acme AI Agent 3.1");
  m.detect();
  EXPECT_EQ(m.detection->discovered_name("found-acme-ai-agent"), "Acme AI Agent");
  EXPECT_EQ(m.detection->discovered_name("claude-code"), std::nullopt);
  fs::remove_all(m.sys / "opt" / "Acme AI Agent 3.1");
  m.detection->invalidate();
  m.detect();
  EXPECT_EQ(m.detection->discovered_name("found-acme-ai-agent"), std::nullopt);
}

TEST(RescanAgents, AnswersTheFreshListAsJson) {
  FixtureMachine m;
  m.detect();
  make_program(m.bin1 / "claude");
  auto answer = rescan_agents(*m.detection);
  ASSERT_TRUE(answer.ok());
  ASSERT_TRUE(answer->is_array());
  const auto& first = (*answer)[0];
  std::vector<std::string> keys;
  for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "vendor", "region", "category",
                                            "installed", "evidence", "command", "instructionFile",
                                            "supportsHooks", "description"}));
  EXPECT_EQ(first["id"], "claude-code");
  EXPECT_EQ(first["command"], (m.bin1 / "claude").string());
  EXPECT_TRUE((*answer)[1]["command"].is_null());
  std::string text;
  ASSERT_TRUE(detected_agents_json({}, text).ok());
  EXPECT_EQ(text, "[]");
}

}  // namespace
}  // namespace palimar::agents
