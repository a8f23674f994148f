// The file walker over real folders.
#include "agents/project_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "support/temp_home.h"

namespace palimar::agents {
namespace {

namespace fs = std::filesystem;
using palimar::testing::write_text;

// The name is made to differ from both the id and the alias, so a test can tell which of them a
// hit reports.
store::Project project(std::string id, const fs::path& path, std::string alias = "") {
  store::Project p;
  p.id = id;
  p.name = "name-" + id;
  p.path = path.string();
  p.alias = std::move(alias);
  return p;
}

// Collects paths into a set, so comparisons do not depend on the order of the walk.
std::set<std::string> relatives(const std::vector<ProjectFileHit>& hits) {
  std::set<std::string> out;
  for (const auto& h : hits) out.insert(h.relative);
  return out;
}

TEST(FindProjectFiles, FindsByNameAndSkipsToolFolders) {
  palimar::testing::TempDir tmp;
  const fs::path web = tmp.path() / "web";
  write_text(web / "README.md", "x");
  write_text(web / "docs" / "readme.txt", "x");
  // Each skipped folder holds a matching file, so a folder that was wrongly entered would show up
  // in the result. "Build" is skipped despite its capital.
  for (const char* skipped : {"node_modules", ".git", "target", "Build", "__pycache__"})
    write_text(web / skipped / "readme.md", "x");
  fs::create_directories(web / "readme-folder");
  fs::create_symlink(web / "docs", web / "readme-link");
  // The query is trimmed and matched in any letter case, so " README " also finds docs/readme.txt.
  const auto hits = find_project_files({project("w", web, "Web")}, " README ", std::nullopt);
  EXPECT_EQ(relatives(hits), (std::set<std::string>{"README.md", "docs/readme.txt"}))
      << "folders are never hits, links are not followed";
  for (const auto& h : hits) {
    EXPECT_EQ(h.project_id, "w");
    // A project's alias is reported in place of its name. Without one the name is used, as the
    // "name-w" check shows.
    EXPECT_EQ(h.project_name, "Web");
    if (h.relative == "README.md") {
      EXPECT_EQ(h.name, "README.md");
      EXPECT_EQ(h.path, (web / "README.md").string());
    }
  }
  // A one-letter query returns nothing, although "r" occurs in README.md.
  EXPECT_TRUE(find_project_files({project("w", web)}, "r", std::nullopt).empty());
  EXPECT_EQ(find_project_files({project("w", web)}, "readme", std::nullopt)[0].project_name,
            "name-w");
  // A registered folder that is itself a link is searched; links below it are not.
  fs::create_symlink(web, tmp.path() / "web-link");
  EXPECT_EQ(relatives(find_project_files({project("l", tmp.path() / "web-link")}, "readme",
                                         std::nullopt)),
            (std::set<std::string>{"README.md", "docs/readme.txt"}));
}

TEST(FindProjectFiles, TooDeepDropsOnlyThatFolder) {
  palimar::testing::TempDir tmp;
  const fs::path root = tmp.path() / "deep";
  fs::path level8 = root;
  // Builds the chain d1/d2/.../d8 below the root; the folders come into being when the files are
  // written.
  for (int i = 1; i <= 8; ++i) level8 /= "d" + std::to_string(i);
  write_text(level8 / "hit-at-8.txt", "x");
  write_text(level8 / "d9" / "hit-at-9.txt", "x");
  // A shallow file in a folder listed after the deep chain's root.
  write_text(root / "zz" / "hit-shallow.txt", "x");
  write_text(root / "hit-top.txt", "x");
  const auto hits = find_project_files({project("d", root)}, "hit-", 200);
  const auto got = relatives(hits);
  // These two show that meeting a folder that is too deep does not end the walk for its shallower
  // neighbours.
  EXPECT_TRUE(got.count("hit-top.txt"));
  EXPECT_TRUE(got.count("zz/hit-shallow.txt"));
  // Eight folders below the root are still searched and the ninth is not, so the file in d8 is
  // found and the one in d9 is not.
  EXPECT_EQ(got.count("d1/d2/d3/d4/d5/d6/d7/d8/hit-at-8.txt"), 1u);
  EXPECT_EQ(got.count("d1/d2/d3/d4/d5/d6/d7/d8/d9/hit-at-9.txt"), 0u);
}

TEST(FindProjectFiles, CapsPerProjectAndLimit) {
  palimar::testing::TempDir tmp;
  const fs::path a = tmp.path() / "a";
  const fs::path b = tmp.path() / "b";
  // 25 files per folder are more than the 20 hits allowed per project, so the cap takes effect in
  // both.
  for (int i = 0; i < 25; ++i) {
    write_text(a / ("f" + std::to_string(i) + ".log"), "");
    write_text(b / ("f" + std::to_string(i) + ".log"), "");
  }
  const std::vector<store::Project> both = {project("a", a), project("b", b),
                                            project("gone", tmp.path() / "missing")};
  // 20 from each of the two real folders; the project whose folder is missing adds nothing and
  // does not fail the search.
  EXPECT_EQ(find_project_files(both, ".log", 200).size(), 40u) << "20 per project";
  // The limit spans all projects, so it cuts the 40 possible hits to 25.
  EXPECT_EQ(find_project_files(both, ".log", 25).size(), 25u);
  // A limit of zero is raised to one and does not mean "no hits".
  EXPECT_EQ(find_project_files(both, ".log", 0).size(), 1u);
  // With no limit given, the default leaves room for both projects' 20 hits.
  EXPECT_EQ(find_project_files(both, ".log", std::nullopt).size(), 40u);
}

TEST(FindProjectFiles, ContainersAreSkippedUnlessAllowed) {
  palimar::testing::TempDir tmp;
  const fs::path box = tmp.path() / "box";
  // Three subfolders with a project marker each make box count as a container.
  for (const char* child : {"one", "two", "three"}) write_text(box / child / "package.json", "{}");
  write_text(box / "notes-box.md", "");
  store::Project p = project("c", box);
  EXPECT_TRUE(find_project_files({p}, "notes-box", std::nullopt).empty());
  // The same folder and query now give a hit, so the flag alone caused the empty result above.
  p.allow_container = true;
  EXPECT_EQ(find_project_files({p}, "notes-box", std::nullopt).size(), 1u);
}

}  // namespace
}  // namespace palimar::agents
