// The walker's caps and its name folding, over real folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <set>

#include "agents/project_files.h"
#include "support/temp_home.h"

namespace palimar::agents {
namespace {

namespace fs = std::filesystem;
using palimar::testing::write_text;

// The id doubles as the name, and the path is taken as text so that a trailing slash reaches the
// walker unchanged.
store::Project project(std::string id, const std::string& path) {
  store::Project p;
  p.id = id;
  p.name = id;
  p.path = path;
  return p;
}

TEST(FileWalkBudget, LiftedWalkReturnsEveryHitAndDefaultsStayCapped) {
  palimar::testing::TempDir tmp;
  const fs::path root = tmp.path() / "big";
  // Spreads 300 differently named files over seven folders, so each of them matches "readme" once.
  for (int i = 0; i < 300; ++i)
    write_text(root / ("d" + std::to_string(i % 7)) / ("readme-" + std::to_string(i)), "x");
  const std::vector<store::Project> projects{project("a", root.string())};

  // The limit of 200 is above the cap per project, so the cap decides the count. A default budget
  // must behave like no budget at all.
  EXPECT_EQ(find_project_files(projects, "readme", 200).size(), kFileHitsPerProject);
  EXPECT_EQ(find_project_files(projects, "readme", 200, FileWalkBudget{}).size(),
            kFileHitsPerProject);

  // All three caps and the limit argument have to be raised together, since any one left low would
  // still cut the 300 hits.
  FileWalkBudget lifted;
  lifted.max_hits = lifted.hits_per_project = lifted.max_entries =
      std::numeric_limits<size_t>::max();
  const auto all =
      find_project_files(projects, "readme", std::numeric_limits<uint64_t>::max(), lifted);
  EXPECT_EQ(all.size(), 300u);

  // Entries that are not hits use up this budget too. The files lie one level down, so at least
  // one of the 50 entries is a folder and fewer than 50 files can match.
  FileWalkBudget few_entries = lifted;
  few_entries.max_entries = 50;
  EXPECT_LT(find_project_files(projects, "readme", 1000, few_entries).size(), 50u);
}

TEST(FileWalkBudget, NamesFoldAlikeWhetherPlainOrNot) {
  palimar::testing::TempDir tmp;
  const fs::path root = tmp.path() / "names";
  struct Case {
    const char* file;
    const char* query;
  } cases[] = {
      {"ReadMe.MD", "readme.md"},
      {"ÄRGER-Notes.txt", "ärger-notes"},
      {"Straße-LOG", "straße-log"},
      {"bad-\xff-NAME", "-name"},
  };
  // All four files are written before the first query, so each query must pick its own file from
  // among the others.
  for (const Case& c : cases) write_text(root / c.file, "x");
  for (const Case& c : cases) {
    const auto hits = find_project_files({project("n", root.string() + "/")}, c.query, 200);
    // Guards hits[0] below and names the failing query. The "-name" query must match even though
    // the byte before it is not valid UTF-8.
    ASSERT_EQ(hits.size(), 1u) << c.query;
    // The name is reported in valid UTF-8, and the trailing slash of the folder adds none.
    EXPECT_EQ(hits[0].relative, hits[0].name) << c.query;
    EXPECT_EQ(hits[0].path, (root / "").string() + hits[0].name) << c.query;
  }
}

}  // namespace
}  // namespace palimar::agents
