/*
 * Drives reading, saving and appending of a project's brief, a Markdown file in the inbox folder
 * named after the project. The fixture registers project p1 and holds the clock, so the path and
 * the time on appended items are known in advance. Saving replaces the text exactly as given,
 * while appending trims the item, puts a header on a blank file and keeps any earlier text. A
 * brief that exists but cannot be read as text is an error on reading.
 */
#include "store/project_brief.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "common/clock.h"
#include "common/time.h"
#include "store/paths.h"
#include "store/project.h"
#include "support/scoped_clock.h"
#include "support/temp_home.h"

namespace palimar::store {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempHome;
using testing::write_text;

// The inbox folder is not created here, so a test that needs it makes it and the others can check
// for its absence.
class Brief : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.data_dir();
    Project p;
    p.id = "p1";
    p.name = "demo app";
    // This folder is never created: the brief is found through the project's name and the data
    // directory.
    p.path = (home_.path() / "demo").string();
    p.added_at = "2025-01-01T00:00:00.000+08:00";
    ASSERT_TRUE(save_projects({p}).ok());
    // The space in "demo app" becomes an underscore in the file name.
    path_ = home_.data_dir() / "inbox" / "demo_app.md";
  }
  // The item's time in local time (09:30 and 09:35 in the suite's zone).
  std::string at(int minutes_later = 0) const {
    return common::format_local(clock_->now() + std::chrono::minutes(minutes_later),
                                "%Y-%m-%d %H:%M");
  }
  TempHome home_;
  testing::ScopedClock clock_{*common::parse_rfc3339("2025-03-01T09:30:00+08:00")};
  fs::path path_;
};

TEST_F(Brief, UnknownProject) {
  for (Result<std::string> r :
       {get_project_brief("p9"), save_project_brief("p9", "x"), append_project_brief("p9", "x")}) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "项目不存在");
  }
}

TEST_F(Brief, GetWithoutBriefCreatesNothing) {
  Result<std::string> r = get_project_brief("p1");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "");
  EXPECT_FALSE(fs::exists(path_.parent_path()));
}

// The page writes back what it was shown: a brief it could not read must not be shown
// as empty, or saving would replace it.
TEST_F(Brief, GetOfABriefThatCannotBeReadIsAnError) {
  fs::create_directories(path_);  // present, but no file can be read there
  Result<std::string> unreadable = get_project_brief("p1");
  ASSERT_FALSE(unreadable.ok());
  EXPECT_TRUE(unreadable.error().starts_with("读取项目指令失败：")) << unreadable.error();
}

TEST_F(Brief, SaveReplacesUnchangedAndNeedsTheInboxFolder) {
  Result<std::string> missing = save_project_brief("p1", "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().starts_with("保存失败：")) << missing.error();
  fs::create_directories(path_.parent_path());
  // The outer spaces and the missing final newline must survive, since saving does not trim as
  // appending does.
  Result<std::string> r = save_project_brief("p1", "  raw\ntext  ");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, path_.string());
  EXPECT_EQ(*get_project_brief("p1"), "  raw\ntext  ");
}

TEST_F(Brief, AppendWritesHeaderThenItems) {
  fs::create_directories(path_.parent_path());
  // A blank item is refused before the file is touched, so not even the header is written.
  Result<std::string> blank = append_project_brief("p1", " \t\n");
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error(), "内容不能为空");
  EXPECT_FALSE(fs::exists(path_));

  ASSERT_TRUE(append_project_brief("p1", "  run the tests  ").ok());
  clock_->advance(std::chrono::minutes(5));
  Result<std::string> r = append_project_brief("p1", "keep docs short");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, path_.string());
  // at() counts from the clock's present time, now 09:35, so at(-5) gives the 09:30 of the first
  // item. The header appears once, although two items were added.
  EXPECT_EQ(read_text(path_),
            "# demo app · 给 Agent 的指令\n\n"
            "- [ ] run the tests  <!-- " +
                at(-5) +
                " -->\n"
                "- [ ] keep docs short  <!-- " +
                at() + " -->\n");
}

TEST_F(Brief, AppendKeepsExistingTextOnItsOwnLine) {
  // This text has no final newline. Append has to add one, or the item would run on from the
  // notes.
  write_text(path_, "my notes");
  ASSERT_TRUE(append_project_brief("p1", "x").ok());
  EXPECT_EQ(read_text(path_), "my notes\n- [ ] x  <!-- " + at() + " -->\n");

  // Whitespace alone counts as an empty brief: it is replaced by the header and not kept above it.
  write_text(path_, "  \n");
  ASSERT_TRUE(append_project_brief("p1", "y").ok());
  EXPECT_EQ(read_text(path_), "# demo app · 给 Agent 的指令\n\n- [ ] y  <!-- " + at() + " -->\n");
}

TEST_F(Brief, AppendNeverDiscardsABriefThatIsNotText) {
  // The byte FF cannot occur in UTF-8. Append carries it over untouched, while reading for display
  // refuses it.
  write_text(path_, "old \xFF bytes");
  ASSERT_TRUE(append_project_brief("p1", "x").ok());
  EXPECT_EQ(read_text(path_), "old \xFF bytes\n- [ ] x  <!-- " + at() + " -->\n");
  // Shown as empty it would be saved over from the page.
  Result<std::string> shown = get_project_brief("p1");
  ASSERT_FALSE(shown.ok());
  EXPECT_TRUE(shown.error().starts_with("读取项目指令失败：")) << shown.error();

  fs::remove(path_);
  fs::create_directories(path_);  // cannot be read as a file
  Result<std::string> r = append_project_brief("p1", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("写入 Inbox 失败：")) << r.error();
}

}  // namespace
}  // namespace palimar::store
