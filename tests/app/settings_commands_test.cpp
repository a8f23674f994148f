#include "app/settings_commands.h"

#include <gtest/gtest.h>

#include <regex>

#include "common/clock.h"
#include "support/scoped_clock.h"
#include "support/temp_home.h"

namespace palimar::app {
namespace {
using palimar::testing::ScopedClock;
using palimar::testing::TempHome;
using palimar::testing::write_text;

TEST(UpdateConfig, ThresholdRules) {
  TempHome home;
  home.data_dir();
  struct Case {
    const char* name;
    void (*edit)(store::Config&);
    bool accepted;
  };
  const Case cases[] = {
      {"split lines equal to auto lines", [](store::Config& c) { c.split_above_lines = 30; },
       false},
      {"split lines one above", [](store::Config& c) { c.split_above_lines = 31; }, true},
      {"no commits per hour", [](store::Config& c) { c.max_commits_per_hour = 0; }, false},
      {"one commit per hour", [](store::Config& c) { c.max_commits_per_hour = 1; }, true},
      {"negative auto files", [](store::Config& c) { c.auto_allow_max_files = -1; }, false},
      {"split files equal", [](store::Config& c) { c.split_above_files = 3; }, false},
  };
  for (const auto& c : cases) {
    store::Config cfg = store::default_config();
    c.edit(cfg);
    auto r = update_config(cfg);
    EXPECT_EQ(r.ok(), c.accepted) << c.name;
    if (!c.accepted) {
      EXPECT_EQ(r.error(), "阈值不合法：拆分阈值必须大于自动放行阈值，频率上限至少为 1") << c.name;
    }
  }
}

TEST(UpdateConfig, CorrectsBackupKeepAndLowGatewayPort) {
  TempHome home;
  home.data_dir();
  struct Case {
    int64_t keep;
    int64_t keep_saved;
    uint16_t port;
    uint16_t port_saved;
  };
  const Case cases[] = {{0, 1, 80, 8787}, {80, 50, 1023, 8787}, {7, 7, 1024, 1024}};
  for (const auto& c : cases) {
    store::Config cfg = store::default_config();
    cfg.backup_keep = c.keep;
    cfg.gateway_port = c.port;
    cfg.companion_port = 80;
    auto r = update_config(cfg);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["backupKeep"], c.keep_saved);
    EXPECT_EQ((*r)["gatewayPort"], c.port_saved);
    EXPECT_EQ((*r)["companionPort"], 80);
    const store::Config loaded = store::load_config();
    EXPECT_EQ(loaded.backup_keep, c.keep_saved);
    EXPECT_EQ(loaded.gateway_port, c.port_saved);
  }
}

TEST(UpdateConfig, ReportsAFailedSave) {
  TempHome home;
  // Without the data folder the new file cannot be made.
  auto r = update_config(store::default_config());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("保存配置失败：", 0), 0u);
}

TEST(AppInfo, CountsBackupFilesOnlyAndMemoisesDataSize) {
  TempHome home;
  ScopedClock clk;
  const auto backups = home.data_dir() / "injected/backups";
  write_text(backups / "a.bak", "12345");
  write_text(backups / "b.bak", "678");
  std::filesystem::create_directories(backups / "sub");
  write_text(backups / "sub/c.bak", "ignored by the count");
  OrderedJson info = get_app_info(3);
  EXPECT_EQ(info.dump().find("{\"version\":\"" PALIMAR_VERSION "\",\"dataDir\":"), 0u);
  EXPECT_EQ(info["backupCount"], 2);
  EXPECT_EQ(info["backupSize"], 8);
  EXPECT_EQ(info["agentCount"], 3);
  EXPECT_EQ(info["shellName"], "WebKitGTK");
  // The version of the WebKitGTK package the build found: dotted numbers.
  EXPECT_TRUE(std::regex_match(info["shellVersion"].get<std::string>(), std::regex(R"(\d+(\.\d+)*)"))) << info["shellVersion"];
  const uint64_t size = info["dataSize"];

  write_text(home.data_dir() / "big.bin", std::string(10000, 'x'));
  clk->advance(std::chrono::seconds(10));
  EXPECT_EQ(get_app_info(0)["dataSize"], size);
  clk->advance(std::chrono::seconds(51));
  EXPECT_EQ(get_app_info(0)["dataSize"], size + 10000);
}

TEST(DirSize, MissingIsZeroAndLinksAreNotFollowed) {
  TempHome home;
  EXPECT_EQ(dir_size(home.path() / "nope"), 0u);
  write_text(home.path() / "d/a", "abc");
  write_text(home.path() / "outside/big", std::string(5000, 'x'));
  std::filesystem::create_directory_symlink(home.path() / "outside", home.path() / "d/link");
  EXPECT_LT(dir_size(home.path() / "d"), 5000u);
  EXPECT_GE(dir_size(home.path() / "d"), 3u);
}

}  // namespace
}  // namespace palimar::app
