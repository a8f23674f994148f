#include "common/own_writes.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/temp_home.h"

namespace palimar::common {
namespace {

namespace fs = std::filesystem;

// What counts as ours while a write runs: the path, what lies below a folder being
// written, and the same place reached through a linked folder; never a neighbour whose
// name only begins the same way.
TEST(OwnWrites, APathIsOursWhileItIsWrittenAndForTheGraceAfter) {
  testing::TempDir dir;
  const fs::path real = dir.path() / "real";
  fs::create_directories(real / "skill");
  fs::create_directory_symlink(real, dir.path() / "link");
  const fs::path other = dir.path() / "other.md";
  EXPECT_FALSE(is_own_write(real / "file.md"));
  {
    const OwnWrite file(real / "file.md");
    const OwnWrite folder(real / "skill");
    const struct {
      fs::path path;
      bool ours;
    } cases[] = {
        {real / "file.md", true},
        {real / "." / "file.md", true},
        {dir.path() / "link" / "file.md", true},
        {real / "skill" / "SKILL.md", true},
        {real / "skill", true},
        {real / "skills", false},
        {real / "file.md.bak", false},
        {real, false},
        {other, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_own_write(c.path), c.ours) << c.path;
  }
  EXPECT_TRUE(is_own_write(real / "file.md"));  // within the grace
  std::this_thread::sleep_for(kOwnWriteGrace + std::chrono::milliseconds(50));
  EXPECT_FALSE(is_own_write(real / "file.md"));
  EXPECT_FALSE(is_own_write(real / "skill" / "SKILL.md"));
}

}  // namespace
}  // namespace palimar::common
