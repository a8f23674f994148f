#include "platform/trash.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/temp_home.h"

namespace palimar::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempHome;
using testing::write_text;

// GIO reads HOME and XDG_DATA_HOME once per process, so this is the only test of this
// program that reaches the real trash.
TEST(Trash, FolderGoesToTheTrashOfTheDataHome) {
  TempHome home;
  const fs::path data_home = home.path() / "xdg-data";
  fs::create_directories(data_home);
  ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);

  const fs::path project = home.path() / "work" / "it's a project";
  write_text(project / "src" / "main.c", "int main(){}");
  ASSERT_TRUE(move_to_trash(project).ok());
  EXPECT_FALSE(fs::exists(project));
  const fs::path trashed = data_home / "Trash" / "files" / "it's a project";
  EXPECT_EQ(read_text(trashed / "src" / "main.c"), "int main(){}");
  const std::string info = read_text(data_home / "Trash" / "info" / "it's a project.trashinfo");
  EXPECT_NE(info.find("[Trash Info]"), std::string::npos);
  EXPECT_NE(info.find("Path="), std::string::npos);

  Status missing = move_to_trash(home.path() / "work" / "missing");
  EXPECT_FALSE(missing.ok());
  EXPECT_FALSE(missing.error().empty());
}

}  // namespace
}  // namespace palimar::platform
