#include "app/drop_paths.h"

#include <gtest/gtest.h>

#include "store/permissions.h"
#include "store/project.h"
#include "store/project_hooks.h"
#include "support/temp_home.h"

namespace palimar::app {
namespace {

namespace fs = std::filesystem;

class DropPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.data_dir();
    services_.import_attachment_files =
        [this](const std::vector<std::string>& paths) -> Result<OrderedJson> {
      imported_.push_back(paths.at(0));
      if (fs::path(paths[0]).filename() == "huge.bin")
        return make_error("附件过大（上限 512 MB）：" + paths[0]);
      return OrderedJson::array({OrderedJson{{"name", fs::path(paths[0]).filename().string()}}});
    };
    store::ProjectHooks h;
    h.inject_project_contracts = [](const store::Project&, const std::vector<std::string>& agents,
                                    bool force) {
      EXPECT_FALSE(force);
      std::vector<store::ContractOutcome> out;
      for (const std::string& a : agents) out.push_back({a, "created"});
      return Result<std::vector<store::ContractOutcome>>(out);
    };
    services_.project_hooks = std::make_shared<const store::ProjectHooks>(std::move(h));
  }

  Result<std::vector<std::string>> drop(const std::vector<std::string>& paths) {
    return drop_paths(paths, services_);
  }

  testing::TempHome home_;
  NeighbourServices services_;
  std::vector<std::string> imported_;
};

TEST_F(DropPathsTest, FoldersFilesAndMissingPaths) {
  EXPECT_EQ(*drop({}), std::vector<std::string>{"没有可处理的路径"});

  const fs::path app = home_.path() / "work" / "app";
  testing::write_text(app / "CLAUDE.md", "x");
  const fs::path lib = home_.path() / "work" / "lib";
  testing::write_text(lib / "a.txt", "a");
  testing::write_text(lib / "b.txt", "b");
  testing::write_text(lib / "huge.bin", "h");
  testing::write_text(home_.path() / "Desktop" / "shot.png", "p");
  const std::string missing = (home_.path() / "nope").string();

  auto answer =
      drop({app.string(), (lib / "a.txt").string(), (lib / "b.txt").string(), missing,
            (home_.path() / "Desktop" / "shot.png").string(), (lib / "huge.bin").string()});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (std::vector<std::string>{
                         "已登记项目「app」，并注入 1 个 Agent 契约",
                         "已按文件所在目录登记项目「lib」",
                         "已导入附件「a.txt」",
                         "已导入附件「b.txt」",  // the folder is registered by now
                         "路径不存在：" + missing,
                         "已导入附件「shot.png」",  // the Desktop is never registered
                         "huge.bin：附件过大（上限 512 MB）：" + (lib / "huge.bin").string(),
                     }));
  const std::vector<store::Project> projects = store::load_projects();
  ASSERT_EQ(projects.size(), 2u);
  EXPECT_EQ(projects[0].executor_agent, "claude-code");  // the one hint becomes the executor
  EXPECT_EQ(projects[1].name, "lib");

  // Dropping the registered folder again registers nothing new.
  EXPECT_EQ(drop({app.string()})->size(), 1u);
  EXPECT_EQ(store::load_projects().size(), 2u);
}

TEST_F(DropPathsTest, AFolderThatCannotBeRegisteredEndsTheCommand) {
  const fs::path first = home_.path() / "work" / "first";
  fs::create_directories(first);
  fs::create_directories(home_.path() / "Documents");
  auto answer = drop({first.string(), (home_.path() / "Documents").string(), "/also/not/reached"});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Documents 是容器目录，请选择里面具体的项目文件夹。");
  EXPECT_EQ(store::load_projects().size(), 1u);  // the earlier folder stays registered

  ASSERT_TRUE(store::set_permission("manage", false));
  auto refused = drop({first.string()});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "权限未授予：管理项目与账本。请在设置中开启「管理项目与账本」后重试。");
  // A file still imports; its folder is simply not registered.
  testing::write_text(home_.path() / "work" / "other" / "f.txt", "f");
  EXPECT_EQ(*drop({(home_.path() / "work" / "other" / "f.txt").string()}),
            std::vector<std::string>{"已导入附件「f.txt」"});
}

}  // namespace
}  // namespace palimar::app
