#include "app/open_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/opener.h"
#include "support/temp_home.h"

namespace palimar::app {
namespace {
namespace fs = std::filesystem;
using palimar::testing::TempHome;
using palimar::testing::write_text;

class RecordingOpener : public platform::Opener {
 public:
  Status open_default(const fs::path& p) override {
    calls.push_back("open " + p.string());
    return {};
  }
  Status open_uri(const std::string& uri) override {
    calls.push_back("uri " + uri);
    return {};
  }
  Status show_item(const fs::path& p) override {
    calls.push_back("show " + p.string());
    return {};
  }
  std::vector<std::string> calls;
};

class OpenPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    opener_ = std::make_shared<RecordingOpener>();
    platform::set_opener(opener_);
    project_ = home_.path() / "work/app";
    write_text(project_ / "src/main.cpp", "int main(){}");
    write_text(home_.data_dir() / "ledger.jsonl", "");
    write_text(home_.path() / "elsewhere/notes.txt", "n");
  }
  void TearDown() override { platform::set_opener(nullptr); }

  TempHome home_;
  fs::path project_;
  std::shared_ptr<RecordingOpener> opener_;
};

TEST_F(OpenPathsTest, RefusalsComeBeforeAnythingStarts) {
  const std::vector<fs::path> projects{project_};
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {"\\\\nas\\share\\notes.txt", "不支持网络路径"},
      {"//nas/share", "不支持网络路径"},
      {(home_.path() / "missing.txt").string(), "路径不存在"},
      {(home_.path() / "elsewhere/notes.txt").string(),
       "只能打开本地目录、已登记项目或 Palimar 数据目录"},
  };
  for (const auto& c : cases) {
    auto s = open_path(c.path, projects);
    ASSERT_FALSE(s) << c.path;
    EXPECT_EQ(s.error(), c.error) << c.path;
  }
  EXPECT_EQ(open_file("//nas/x").error(), "不支持网络路径");
  EXPECT_EQ(open_file((home_.path() / "missing.txt").string()).error(), "路径不存在");
  EXPECT_TRUE(opener_->calls.empty());
}

TEST_F(OpenPathsTest, ShowsAllowedFilesSelectedAndOpensFolders) {
  // A deleted project is skipped; the live one still admits files spelt with "..".
  const std::vector<fs::path> projects{home_.path() / "gone", project_};
  ASSERT_TRUE(open_path((project_ / "src/../src/main.cpp").string(), projects));
  ASSERT_TRUE(open_path((home_.data_dir() / "ledger.jsonl").string(), projects));
  ASSERT_TRUE(open_path((home_.path() / "elsewhere").string() + "/", projects));
  const std::vector<std::string> expected{
      "show " + (fs::canonical(project_) / "src/main.cpp").string(),
      "show " + (fs::canonical(home_.data_dir()) / "ledger.jsonl").string(),
      "open " + fs::canonical(home_.path() / "elsewhere").string(),
  };
  EXPECT_EQ(opener_->calls, expected);
}

TEST_F(OpenPathsTest, OpenFileOpensAnyDocumentButNeverRunsPrograms) {
  ASSERT_TRUE(open_file((home_.path() / "elsewhere/notes.txt").string()));
  write_text(home_.path() / "run.sh", "#!/bin/sh\n");
  ::chmod((home_.path() / "run.sh").c_str(), 0755);
  write_text(home_.path() / "evil.Desktop", "[Desktop Entry]\nExec=rm -rf ~\n");
  EXPECT_FALSE(open_file((home_.path() / "run.sh").string()));
  EXPECT_FALSE(open_file((home_.path() / "evil.Desktop").string()));
  ASSERT_TRUE(open_file(project_.string()));
  const std::vector<std::string> expected{
      "open " + fs::canonical(home_.path() / "elsewhere/notes.txt").string(),
      "open " + fs::canonical(project_).string(),
  };
  EXPECT_EQ(opener_->calls, expected);
}

}  // namespace
}  // namespace palimar::app
