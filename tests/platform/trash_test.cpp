#include "platform/trash.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_home.h"

namespace palimar::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempHome;
using testing::write_text;

// GIO reads HOME and XDG_DATA_HOME once per process, and the program's other tests reach
// GIO before this one when they all run in one process: the move runs in a fresh copy of
// the program (the threadsafe death-test style re-executes it), whose first GIO call is
// this one.
bool folder_goes_to_the_trash_of_the_data_home() {
  TempHome home;
  const fs::path data_home = home.path() / "xdg-data";
  fs::create_directories(data_home);
  ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);

  const fs::path project = home.path() / "work" / "it's a project";
  write_text(project / "src" / "main.c", "int main(){}");
  EXPECT_TRUE(move_to_trash(project).ok());
  EXPECT_FALSE(fs::exists(project));
  const fs::path trashed = data_home / "Trash" / "files" / "it's a project";
  EXPECT_EQ(read_text(trashed / "src" / "main.c"), "int main(){}");
  const std::string info = read_text(data_home / "Trash" / "info" / "it's a project.trashinfo");
  EXPECT_NE(info.find("[Trash Info]"), std::string::npos);
  EXPECT_NE(info.find("Path="), std::string::npos);

  Status missing = move_to_trash(home.path() / "work" / "missing");
  EXPECT_FALSE(missing.ok());
  EXPECT_FALSE(missing.error().empty());
  return !::testing::Test::HasFailure();
}

TEST(Trash, FolderGoesToTheTrashOfTheDataHome) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(folder_goes_to_the_trash_of_the_data_home() ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
}  // namespace palimar::platform
