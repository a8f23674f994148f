#include "gateway/hijack_state.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace palimar::gateway {
namespace {

using palimar::testing::read_text;
using palimar::testing::write_text;

TEST(HijackState, ReadsOnlyCompleteFilesAndDefaultsOptionalKeys) {
  palimar::testing::TempHome home;
  home.data_dir();
  EXPECT_EQ(load_hijack_state(), HijackState{});
  const std::string entry = R"({"file":"/f","key":"k","original":"o","injected":"i"})";
  write_text(hijack_state_path(), R"({"enabled":true,"entries":[)" + entry + "]}");
  EXPECT_EQ(load_hijack_state(), HijackState{}) << "updatedAt is required";
  write_text(hijack_state_path(),
             R"({"enabled":true,"entries":[)" + entry + R"(],"updatedAt":"t"})");
  const HijackState state = load_hijack_state();
  ASSERT_EQ(state.entries.size(), 1u);
  EXPECT_EQ(state.entries[0].slug, "");
  EXPECT_EQ(state.entries[0].mode, "");
  write_text(
      hijack_state_path(),
      R"({"enabled":true,"entries":[{"file":"/f","key":"k","original":"o"}],"updatedAt":"t"})");
  EXPECT_EQ(load_hijack_state(), HijackState{}) << "an entry without injected voids the file";
  write_text(hijack_state_path(), "{broken");
  EXPECT_EQ(load_hijack_state(), HijackState{});
}

TEST(HijackState, SavesIndentedInFieldOrderAndSummarisesFiles) {
  palimar::testing::TempHome home;
  home.data_dir();
  HijackState state;
  state.enabled = true;
  state.updated_at = "2025-01-01T00:00:00.000+08:00";
  state.entries = {{"/a", "k1", "o1", "i1", "s1", "rewrite"},
                   {"/b", "k2", "o2", "i2", "s2", "rewrite"},
                   {"/a", "k3", "o3", "i3", "s3", "rewrite"}};
  ASSERT_TRUE(save_hijack_state(state).ok());
  EXPECT_EQ(load_hijack_state(), state);
  const std::string text = read_text(hijack_state_path());
  EXPECT_TRUE(text.starts_with(
      "{\n  \"enabled\": true,\n  \"entries\": [\n    {\n      \"file\": \"/a\",\n      \"key\""))
      << text;
  EXPECT_LT(text.find("\"entries\""), text.find("\"updatedAt\""));
  EXPECT_EQ(common::dump_json(hijack_status_json(hijack_status())),
            R"({"enabled":true,"files":["/a","/b"],"entries":3})");
}

TEST(HijackState, ASaveThatCannotBeWrittenSaysSo) {
  palimar::testing::TempHome home;  // no data directory
  const Status saved = save_hijack_state(HijackState{});
  ASSERT_FALSE(saved.ok());
  EXPECT_TRUE(saved.error().starts_with("保存网关接管状态失败：")) << saved.error();
}

}  // namespace
}  // namespace palimar::gateway
