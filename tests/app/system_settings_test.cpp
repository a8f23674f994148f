#include "app/system_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/autostart.h"
#include "support/temp_home.h"

namespace palimar::app {
namespace {
using palimar::testing::read_text;
using palimar::testing::TempHome;

TEST(Autostart, EnableTwiceKeepsOneEntryAndDisableWhenOffIsFalse) {
  TempHome home;
  EXPECT_FALSE(autostart_status());
  auto off = autostart_set(false);
  ASSERT_TRUE(off);
  EXPECT_FALSE(*off);
  for (int i = 0; i < 2; ++i) {
    auto on = autostart_set(true);
    ASSERT_TRUE(on) << on.error();
    EXPECT_TRUE(*on);
  }
  const auto entry = home.path() / ".config/autostart/palimar.desktop";
  const std::string text = read_text(entry);
  EXPECT_NE(text.find("Exec=\"/"), std::string::npos);
  EXPECT_NE(text.find("palimar_app_tests\"\n"), std::string::npos);
  EXPECT_TRUE(autostart_status());
  ASSERT_TRUE(autostart_set(false));
  EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST(DataAccess, StatusHardenAndRelax) {
  TempHome home;
  EXPECT_EQ(acl_status()["detail"], "数据目录尚未创建");
  EXPECT_EQ(acl_status()["protected"], false);
  EXPECT_EQ(*relax_data_acl(), "数据目录尚未创建，无需解除");

  auto hardened = harden_data_acl();
  ASSERT_TRUE(hardened) << hardened.error();
  EXPECT_EQ(acl_status()["protected"], true);
  EXPECT_NE(acl_status()["detail"].get<std::string>().find("0700"), std::string::npos);
  const std::string key_order = acl_status().dump();
  EXPECT_EQ(key_order.find("{\"protected\":"), 0u);

  EXPECT_EQ(*hardened,
            "已把数据目录权限设为 0700，只有当前用户可以读写；注意：这挡不住 root "
            "和能以你身份运行的程序");

  // The mode a new folder gets under the process's umask, which stays as it was.
  const mode_t previous = ::umask(027);
  auto relaxed = relax_data_acl();
  EXPECT_EQ(::umask(previous), 027u);
  ASSERT_TRUE(relaxed) << relaxed.error();
  EXPECT_EQ(*relaxed, "已把数据目录权限恢复为 0750（按当前 umask 新建目录的默认权限）");
  struct stat st {};
  ASSERT_EQ(::stat((home.path() / ".ostrand").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  EXPECT_EQ(acl_status()["protected"], false);
}

}  // namespace
}  // namespace palimar::app
