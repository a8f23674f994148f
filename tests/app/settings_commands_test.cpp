/*
 * Checks that update_config merges a patch into the saved configuration, refuses bad thresholds,
 * corrects some values and answers with the record it saved. The patches are built from JSON, as
 * the page sends them, and results are read both from the answer and from the file. The remaining
 * tests cover the sizes and counts of get_app_info, whose data size is remembered for a while, and
 * the folder sum of dir_size.
 */
#include "app/settings_commands.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "support/scoped_clock.h"
#include "support/temp_home.h"

namespace palimar::app {
namespace {
using palimar::testing::ScopedClock;
using palimar::testing::TempHome;
using palimar::testing::write_text;

// The page's changes as update_config receives them.
store::ConfigPatch patch_of(std::string_view json) {
  // Both results are dereferenced unchecked, so the text must be valid JSON that forms a valid
  // patch.
  return *store::deserialize_config_arg(*common::parse_json(json));
}
store::ConfigPatch whole(const store::Config& c) { return patch_of(store::serialize_config(c)); }

TEST(UpdateConfig, ThresholdRules) {
  TempHome home;
  home.data_dir();
  struct Case {
    const char* name;
    void (*edit)(store::Config&);
    bool accepted;
  };
  // The defaults allow 30 lines and 3 files automatically, and a split threshold must be strictly
  // greater: 30 is refused, 31 accepted, and 3 files refused.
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
    // Starting from the defaults each time keeps one case's edit out of the next.
    store::Config cfg = store::default_config();
    c.edit(cfg);
    auto r = update_config(whole(cfg));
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
  // The backup count is held within 1 to 50, so 0 becomes 1 and 80 becomes 50. A gateway port
  // below 1024 is not raised to the limit but replaced by 8787; 1024 itself stays.
  const Case cases[] = {{0, 1, 80, 8787}, {80, 50, 1023, 8787}, {7, 7, 1024, 1024}};
  for (const auto& c : cases) {
    store::Config cfg = store::default_config();
    cfg.backup_keep = c.keep;
    cfg.gateway_port = c.port;
    // The low-port rule is for the gateway only: this 80 must come back unchanged.
    cfg.companion_port = 80;
    auto r = update_config(whole(cfg));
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
  auto r = update_config(whole(store::default_config()));
  ASSERT_FALSE(r);
  // Only the prefix is compared, as the rest is the reason for the failure.
  EXPECT_EQ(r.error().rfind("保存配置失败：", 0), 0u);
}

// The page sends only what it changed: keys it did not send keep what the file holds,
// including what another writer saved after the page loaded its copy.
TEST(UpdateConfig, AppliesOnlyTheKeysSentToTheCurrentFile) {
  TempHome home;
  home.data_dir();
  store::Config on_disk = store::default_config();
  on_disk.companion_lan = false;
  on_disk.relay_host = "relay.example";
  // Saved directly, this plays the other writer whose values the patch below must leave alone.
  ASSERT_TRUE(store::save_config(on_disk));
  auto r = update_config(patch_of(R"({"gatewayPort":9200})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["gatewayPort"], 9200);
  EXPECT_EQ((*r)["companionLan"], false);
  const store::Config loaded = store::load_config();
  EXPECT_FALSE(loaded.companion_lan);
  EXPECT_EQ(loaded.relay_host, "relay.example");
  EXPECT_EQ(loaded.gateway_port, 9200);
  // The thresholds are checked on the merged record.
  auto refused = update_config(patch_of(R"({"splitAboveLines":30})"));
  // The patch names no automatic threshold, so the refusal comes from comparing its 30 with the 30
  // already in force; the file keeps 150.
  ASSERT_FALSE(refused);
  EXPECT_EQ(store::load_config().split_above_lines, 150);

  // Writers of different keys at once lose nothing.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      const char* keys[] = {"gatewayPort", "companionPort", "relayRemotePort", "backupKeep"};
      for (int i = 0; i < 20; ++i) {
        // Each thread counts up on a key of its own: 2000 to 2019, 2100 to 2119, 2200 to 2219, and
        // 1 to 20 for the backups. All lie in the accepted ranges, so no correction blurs the
        // result.
        const int value = t == 3 ? 1 + i : 2000 + t * 100 + i;
        (void)update_config(
            patch_of("{\"" + std::string(keys[t]) + "\":" + std::to_string(value) + "}"));
      }
    });
  }
  for (auto& t : threads) t.join();
  const store::Config after = store::load_config();
  // Every key must hold its thread's last value. If two calls read the same file and then both
  // saved, the later save would bring back an older value of the other key.
  EXPECT_EQ(after.gateway_port, 2019);
  EXPECT_EQ(after.companion_port, 2119);
  EXPECT_EQ(after.relay_remote_port, 2219);
  EXPECT_EQ(after.backup_keep, 20);
  EXPECT_FALSE(after.companion_lan);
}

TEST(AppInfo, CountsBackupFilesOnlyAndMemoisesDataSize) {
  TempHome home;
  ScopedClock clk;
  const auto backups = home.data_dir() / "injected/backups";
  write_text(backups / "a.bak", "12345");
  write_text(backups / "b.bak", "678");
  std::filesystem::create_directories(backups / "sub");
  // Lies in the data folder but one level below the backups: the count stays 2 and the size 5 + 3
  // = 8.
  write_text(backups / "sub/c.bak", "ignored by the count");
  OrderedJson info = get_app_info(3);
  EXPECT_EQ(info.dump().find("{\"version\":\"" PALIMAR_VERSION "\",\"dataDir\":"), 0u);
  EXPECT_EQ(info["backupCount"], 2);
  EXPECT_EQ(info["backupSize"], 8);
  EXPECT_EQ(info["agentCount"], 3);
  EXPECT_EQ(info["shellName"], "WebKitGTK");
  // The version of the WebKitGTK package the build found: dotted numbers.
  EXPECT_TRUE(
      std::regex_match(info["shellVersion"].get<std::string>(), std::regex(R"(\d+(\.\d+)*)")))
      << info["shellVersion"];
  const uint64_t size = info["dataSize"];

  write_text(home.data_dir() / "big.bin", std::string(10000, 'x'));
  clk->advance(std::chrono::seconds(10));
  // Ten seconds later the remembered size is still given, although the folder has grown.
  EXPECT_EQ(get_app_info(0)["dataSize"], size);
  clk->advance(std::chrono::seconds(51));
  // After 61 seconds in all the folder is measured again, and the new file is the only difference.
  EXPECT_EQ(get_app_info(0)["dataSize"], size + 10000);
}

TEST(DirSize, MissingIsZeroAndLinksAreNotFollowed) {
  TempHome home;
  EXPECT_EQ(dir_size(home.path() / "nope"), 0u);
  write_text(home.path() / "d/a", "abc");
  write_text(home.path() / "outside/big", std::string(5000, 'x'));
  std::filesystem::create_directory_symlink(home.path() / "outside", home.path() / "d/link");
  // Bounds are used because the link may add a few bytes of its own; following it would add 5000
  // to the 3 of the real file.
  EXPECT_LT(dir_size(home.path() / "d"), 5000u);
  EXPECT_GE(dir_size(home.path() / "d"), 3u);
}

}  // namespace
}  // namespace palimar::app
