// The pairing and device commands' refusals: each answers its own text and leaves
// companion.json as it was (or, for a QR code that cannot be made, keeps the device).
#include "companion/pairing.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "companion/addresses.h"
#include "companion/companion.h"
#include "companion/device_store.h"
#include "companion/server.h"
#include "companion_fixture.h"
#include "store/config.h"
#include "support/private_keyring.h"
#include "support/temp_home.h"

namespace palimar::companion {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotRunning =
    "手机伴侣没有运行：请先启用伴侣并保存（或点击保存并重启伴侣）";

// Loads the saved settings, replaces the mesh address and turns LAN access off, so a test can call
// it again just to change the address. It returns void because a fatal gtest assertion needs that,
// and a failed save ends this helper, not the calling test.
void set_mesh(const std::string& url) {
  store::Config c = store::load_config();
  c.mesh_url = url;
  c.companion_lan = false;
  ASSERT_TRUE(store::save_config(c));
}

TEST(CompanionPairingCommands, RefusalsLeaveTheStoreAsItWas) {
  Companion companion;
  // Outside a private keyring the body ends here and hands over to a rerun, so the settings and
  // the device store are not touched before this check.
  if (!palimar::testing::in_private_keyring()) return palimar::testing::rerun_in_private_keyring();
  palimar::testing::TempHome home;
  home.data_dir();
  set_mesh("http://mesh.example:8789");
  companion.server().stop();
  // With LAN access off, "lan" would have its own refusal. Getting kNotRunning for it shows that
  // the stopped server is noticed before the mode is looked at.
  for (const std::optional<std::string>& mode :
       {std::optional<std::string>(), std::optional<std::string>("lan")}) {
    auto paired = companion_pair_device_command(companion, std::nullopt, std::nullopt, mode);
    ASSERT_FALSE(paired);
    EXPECT_EQ(paired.error(), kNotRunning);
    // No device has this id either, so the stopped server is also reported ahead of an unknown
    // device.
    auto rotated = companion_rotate_device_command(companion, "0123456789abcdef", mode);
    ASSERT_FALSE(rotated);
    EXPECT_EQ(rotated.error(), kNotRunning);
  }
  EXPECT_FALSE(fs::exists(device_store_path())) << "nothing written while stopped";

  ASSERT_TRUE(companion.server().start(0, false, std::make_shared<testing::UnlinkedDesktop>()));
  // LAN access off: a LAN code has no address to carry.
  auto lan = companion_pair_device_command(companion, std::nullopt, std::nullopt, "lan");
  ASSERT_FALSE(lan);
  EXPECT_EQ(lan.error(), pairing_url_error("lan"));
  EXPECT_TRUE(load_device_store().devices.empty());

  // Unknown ids.
  auto paired = companion_pair_device_command(companion, std::string(" pho\u202Ene\x01 "),
                                              std::nullopt, std::nullopt);
  ASSERT_TRUE(paired) << paired.error();
  // The outer spaces, U+202E and the byte 0x01 are all dropped from the given name, which leaves
  // "phone".
  EXPECT_EQ((*paired)["deviceName"], "phone") << "no control or bidirectional characters";
  // Taken after a successful pairing, so the two refusals below are compared against a file that
  // holds a device.
  const std::string before = palimar::testing::read_text(device_store_path());
  EXPECT_EQ(revoke_device(companion, "ffffffffffffffff").error(), "设备不存在");
  auto rotated = companion_rotate_device_command(companion, "ffffffffffffffff", std::nullopt);
  ASSERT_FALSE(rotated);
  EXPECT_EQ(rotated.error(), "设备不存在");
  EXPECT_EQ(palimar::testing::read_text(device_store_path()), before);

  // A payload beyond a version-40 code: the device is stored all the same.
  set_mesh("http://mesh.example/" + std::string(3000, 'm'));
  // The 3000 letters alone exceed the 2953 bytes a version-40 code can hold at its lowest error
  // correction level.
  auto overflow =
      companion_pair_device_command(companion, std::string("big"), std::nullopt, std::nullopt);
  companion.server().stop();
  ASSERT_FALSE(overflow);
  EXPECT_TRUE(overflow.error().starts_with("生成二维码失败：")) << overflow.error();
  const DeviceStore after = load_device_store();
  ASSERT_EQ(after.devices.size(), 1u) << "the waiting one before it was replaced";
  EXPECT_EQ(after.devices.back().name, "big");
}

}  // namespace
}  // namespace palimar::companion
