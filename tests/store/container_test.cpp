/*
 * Checks how a folder is judged to be a container, meaning one that holds several projects instead
 * of being one. Each test builds a small tree in a temporary folder and compares the count
 * returned for it. The later tests put a controllable clock under the cached count, then check
 * that a project whose path is a container is refused unless its flag allows it.
 */
#include "store/container.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "common/clock.h"
#include "store/project.h"
#include "support/scoped_clock.h"
#include "support/temp_home.h"

namespace palimar::store {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

// Makes any missing parent folders too, so a nested project takes one call. The marker is created
// as a file even for names such as .git that are often folders; its name is what the cases vary.
void project_folder(const fs::path& dir, const char* marker = "package.json") {
  fs::create_directories(dir);
  write_text(dir / marker, "{}");
}

// Each row isolates one counting rule. The builders capture nothing, which lets the lambdas
// convert to plain function pointers.
TEST(ContainerCount, Cases) {
  struct Case {
    const char* what;
    void (*build)(const fs::path&);
    uint32_t expected;
  };
  const Case cases[] = {
      {"git work tree",
       [](const fs::path& d) {
         fs::create_directories(d / ".git");
         // Four projects would count as 4 elsewhere, so the 0 comes from the .git entry of the
         // folder itself. The next row shows that a .git file has the same effect.
         for (int i = 0; i < 4; ++i) project_folder(d / ("p" + std::to_string(i)));
       },
       0},
      {"git file",
       [](const fs::path& d) {
         write_text(d / ".git", "gitdir: elsewhere");
         for (int i = 0; i < 4; ++i) project_folder(d / ("p" + std::to_string(i)));
       },
       0},
      {"three projects",
       [](const fs::path& d) {
         for (int i = 0; i < 3; ++i) project_folder(d / ("p" + std::to_string(i)));
       },
       3},
      {"two projects",
       [](const fs::path& d) {
         project_folder(d / "a");
         project_folder(d / "b", "Cargo.toml");
       },
       2},
      {"skipped names",
       [](const fs::path& d) {
         // Each of these holds a marker and is still ignored. Node_Modules shows that the match
         // ignores case.
         for (const char* n : {"node_modules", "dist", "target", ".vscode", "Node_Modules"})
           project_folder(d / n);
       },
       0},
      {"side-counted names",
       [](const fs::path& d) {
         // These folders hold no marker; their names alone make them count, in either case.
         for (const char* n : {"Temp_1", "temp_2", "Backup-old"}) fs::create_directories(d / n);
       },
       3},
      {"twelve plain folders",
       [](const fs::path& d) {
         // Plain folders count only in bulk: twelve give 12, while the eleven of the next row give
         // 0.
         for (int i = 0; i < 12; ++i) fs::create_directories(d / ("f" + std::to_string(i)));
       },
       12},
      {"eleven plain folders",
       [](const fs::path& d) {
         for (int i = 0; i < 11; ++i) fs::create_directories(d / ("f" + std::to_string(i)));
       },
       0},
      {"one folder of projects",
       [](const fs::path& d) {
         // Five projects in one group count as 1, because the group is counted and not its
         // contents.
         for (int i = 0; i < 5; ++i) project_folder(d / "group" / ("p" + std::to_string(i)));
       },
       1},
      {"nested groups beat direct",
       [](const fs::path& d) {
         for (int g = 0; g < 4; ++g)
           project_folder(d / ("g" + std::to_string(g)) / "inner", ".cursor");
         // Four groups and one direct project give 4, not 5, so the two tallies are not added
         // together.
         project_folder(d / "direct");
       },
       4},
      {"many projects capped",
       [](const fs::path& d) {
         // The .git marker sits in the children here, so they count as projects; in the scanned
         // folder itself it would give 0. The result is capped at 99.
         for (int i = 0; i < 150; ++i) project_folder(d / ("p" + std::to_string(i)), ".git");
       },
       99},
      {"links to projects do not count",
       [](const fs::path& d) {
         // The real projects sit beside the scanned folder, inside the same temporary folder, so
         // only the links l0 to l2 are below it.
         fs::path real = d.parent_path() / (d.filename().string() + "-real");
         for (int i = 0; i < 3; ++i) {
           project_folder(real / ("p" + std::to_string(i)));
           fs::create_directory_symlink(real / ("p" + std::to_string(i)),
                                        d / ("l" + std::to_string(i)));
         }
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const fs::path dir = tmp.path() / "root";
    fs::create_directories(dir);
    c.build(dir);
    EXPECT_EQ(count_child_projects(dir), c.expected);
  }
}

TEST(ContainerCount, ScanStopsEarlyOnlyAfterLookingDeeper) {
  // 25 folders that each hold one project one level down: the scan stops after 20.
  TempDir tmp;
  for (int i = 0; i < 25; ++i) project_folder(tmp.path() / ("g" + std::to_string(i)) / "inner");
  EXPECT_EQ(count_child_projects(tmp.path()), 20u);
}

// A path that does not exist is an ordinary input: both functions answer without throwing.
TEST(ContainerCount, MissingPathCountsZero) {
  TempDir tmp;
  EXPECT_EQ(count_child_projects(tmp.path() / "missing"), 0u);
  EXPECT_FALSE(has_project_marker(tmp.path() / "missing"));
}

// The cache outlives a single test, so it is emptied before and after each one to keep counts from
// leaking between them.
class ContainerCache : public ::testing::Test {
 protected:
  void SetUp() override { clear_child_project_cache(); }
  void TearDown() override { clear_child_project_cache(); }
  testing::ScopedClock clock_;
};

TEST_F(ContainerCache, CountIsReusedForSixtySeconds) {
  TempDir tmp;
  for (int i = 0; i < 3; ++i) project_folder(tmp.path() / ("p" + std::to_string(i)));
  EXPECT_EQ(cached_child_project_count(tmp.path()), 3u);
  // The disk now holds two projects, so a result of 3 can come only from the cache. It is still
  // used at 59,999 ms and is counted afresh at exactly 60,000 ms.
  fs::remove_all(tmp.path() / "p0");
  clock_->advance(std::chrono::milliseconds(59999));
  EXPECT_EQ(cached_child_project_count(tmp.path()), 3u);
  clock_->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(cached_child_project_count(tmp.path()), 2u);
}

// Needs a file system that tells App from app. A cache key that ignored case would return 3 for
// the empty folder.
TEST_F(ContainerCache, FoldersWhoseNamesDifferByCaseHaveTheirOwnCounts) {
  TempDir tmp;
  for (int i = 0; i < 3; ++i) project_folder(tmp.path() / "App" / ("p" + std::to_string(i)));
  fs::create_directories(tmp.path() / "app");
  EXPECT_EQ(cached_child_project_count(tmp.path() / "App"), 3u);
  EXPECT_EQ(cached_child_project_count(tmp.path() / "app"), 0u);
}

TEST_F(ContainerCache, EnsureNotContainerHonoursTheFlag) {
  TempDir tmp;
  for (int i = 0; i < 5; ++i) project_folder(tmp.path() / ("p" + std::to_string(i)));
  Project p;
  p.path = tmp.path().string();
  Status refused = ensure_not_container(p);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(
      refused.error(),
      "这是容器目录，记账/注入/导入已暂停。请在项目页选择「仍然保留」或移除后登记具体子项目。");
  // Nothing else changes, so the folder still counts as a container and the flag alone lifts the
  // refusal.
  p.allow_container = true;
  EXPECT_TRUE(ensure_not_container(p).ok());
}

}  // namespace
}  // namespace palimar::store
