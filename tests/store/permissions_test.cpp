/*
 * Checks how the permission file is read, enforced and changed, with a temporary home in each test
 * so that settings cannot leak from one to the next. Tests plant permissions.json as raw text or
 * call set_permission, then observe the effect through load_permissions and require_permission.
 * Missing or unusable content counts as everything granted, and unusable content is moved aside
 * instead of being overwritten.
 */
#include "store/permissions.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "store/paths.h"
#include "support/temp_home.h"

namespace palimar::store {
namespace {

namespace fs = std::filesystem;
using common::dump_json;
using testing::read_text;
using testing::TempHome;
using testing::write_text;

// Directory iteration has no defined order, so callers check the count before they use an element.
std::vector<fs::path> broken_copies(const fs::path& dir, const std::string& prefix) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
  }
  return out;
}

TEST(Permissions, MissingFileAllowsEverything) {
  TempHome home;
  EXPECT_EQ(load_permissions(), Permissions{});
  EXPECT_EQ(dump_json(*get_permissions()),
            R"({"read":true,"manage":true,"execute":true,"git":true})");
  for (Capability c :
       {Capability::kRead, Capability::kManage, Capability::kExecute, Capability::kGit}) {
    EXPECT_TRUE(require_permission(c).ok());
  }
  // Loading, printing and checking must not write the defaults to disk.
  EXPECT_FALSE(fs::exists(permissions_path()));
}

TEST(Permissions, PartialFileAndRefusalText) {
  TempHome home;
  // An unknown key does not count as damage, and a capability the file leaves out stays granted.
  write_text(home.data_dir() / "permissions.json", R"({"git": false, "other": 1})");
  const Permissions p = load_permissions();
  EXPECT_TRUE(p.read && p.manage && p.execute);
  EXPECT_FALSE(p.git);
  Status s = require_permission(Capability::kGit);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "权限未授予：Git 提交与推送。请在设置中开启「Git 提交与推送」后重试。");
}

TEST(Permissions, DamagedFileIsSetAsideAndCountsAsAllTrue) {
  // Several of these carry a readable "read": false. A reader that salvaged part of the text would
  // return it and fail the comparison with the defaults.
  const char* cases[] = {R"({"read": false)",
                         R"({"read": "no"})",
                         R"({"read": false} x)",
                         "[false]",
                         "\xEF\xBB\xBF{\"read\": false}",
                         R"({"read": false, "read": false})"};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    TempHome home;
    const fs::path dir = home.data_dir();
    write_text(dir / "permissions.json", text);
    EXPECT_EQ(load_permissions(), Permissions{});
    EXPECT_FALSE(fs::exists(dir / "permissions.json"));
    auto copies = broken_copies(dir, "permissions.broken-");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_text(copies[0]), text);
  }
}

TEST(Permissions, SetPermissionMatchesTrimmedLowerCaseAndWritesIndentedFile) {
  TempHome home;
  home.data_dir();
  Result<OrderedJson> r = set_permission("  MANAGE ", false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(dump_json(*r), R"({"read":true,"manage":false,"execute":true,"git":true})");
  // A change to one capability writes out the other three as well, with no newline at the end.
  EXPECT_EQ(read_text(permissions_path()),
            "{\n  \"read\": true,\n  \"manage\": false,\n  \"execute\": true,\n  \"git\": true\n}");
  EXPECT_EQ(require_permission(Capability::kManage).error(),
            "权限未授予：管理项目与账本。请在设置中开启「管理项目与账本」后重试。");

  // Trimmed and in lower case this is "exec", a mere prefix of a name, so it is refused. The
  // message quotes the input with its leading space.
  Result<OrderedJson> bad = set_permission(" Exec", true);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "未知权限： Exec");
}

TEST(Permissions, SetPermissionCreatesTheDataFolder) {
  TempHome home;
  ASSERT_TRUE(set_permission("git", false).ok());
  EXPECT_FALSE(load_permissions().git);
}

TEST(Permissions, SetPermissionKeepsTheDamagedFileAside) {
  TempHome home;
  const fs::path dir = home.data_dir();
  write_text(dir / "permissions.json", "{broken");
  // The damaged file is moved away first, and the change is applied to the defaults. The load
  // below then finds a valid file and makes no second copy.
  ASSERT_TRUE(set_permission("read", false).ok());
  const Permissions p = load_permissions();
  EXPECT_FALSE(p.read);
  EXPECT_TRUE(p.manage && p.execute && p.git);
  ASSERT_EQ(broken_copies(dir, "permissions.broken-").size(), 1u);
}

}  // namespace
}  // namespace palimar::store
