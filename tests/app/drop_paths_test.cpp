#include "app/drop_paths.h"

#include <gtest/gtest.h>

#include "store/permissions.h"
#include "store/project.h"
#include "store/project_hooks.h"
#include "store/project_registry.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace palimar::app {
namespace {

namespace fs = std::filesystem;

// Records the imports and the injections a drop asks for.
class DropServices : public Subsystems {
 public:
  using Subsystems::Subsystems;
  Result<std::vector<store::Attachment>> import_attachment_files(
      const std::vector<std::string>& paths) const override {
    imported.push_back(paths.at(0));
    if (fs::path(paths[0]).filename() == "huge.bin")
      return make_error("附件过大（上限 512 MB）：" + paths[0]);
    return std::vector<store::Attachment>{{.name = fs::path(paths[0]).filename().string()}};
  }
  std::shared_ptr<const store::ProjectHooks> project_hooks() const override { return hooks; }

  std::shared_ptr<const store::ProjectHooks> hooks;
  mutable std::vector<std::string> imported;
};

class DropPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.data_dir();
    // Every hinted agent's contract is written.
    struct Creating : store::QuietProjectHooks {
      Result<std::vector<store::ContractOutcome>> inject_project_contracts(
          const store::Project&, const std::vector<std::string>& agents,
          bool force) const override {
        EXPECT_FALSE(force);
        std::vector<store::ContractOutcome> out;
        for (const std::string& a : agents) out.push_back({a, "created"});
        return out;
      }
    };
    services_.hooks = std::make_shared<const Creating>();
  }

  Result<std::vector<std::string>> drop(const std::vector<std::string>& paths) {
    return drop_paths(paths, services_);
  }

  testing::TempHome home_;
  inject::ContractWriter writer_;
  DropServices services_{writer_};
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

// A Chinese desktop names its folders 桌面, 文档 and 下载, in user-dirs.dirs or in the
// session's variables: they collect files like the English ones and are never a project,
// neither when a file in them is dropped nor when the folder itself is registered.
TEST_F(DropPathsTest, TheDesktopsLocalizedFoldersAreNeverRegistered) {
  struct Case {
    const char* how;
    bool from_file;
  };
  for (const Case& c : {Case{"user-dirs.dirs", true}, Case{"session variables", false}}) {
    SCOPED_TRACE(c.how);
    ASSERT_TRUE(store::save_projects({}));
    testing::ScopedEnv env;
    const fs::path desktop = home_.path() / "桌面";
    const fs::path documents = home_.path() / "文档";
    const fs::path downloads = home_.path() / "下载";
    const fs::path listing = home_.path() / ".config" / "user-dirs.dirs";
    fs::remove(listing);
    if (c.from_file) {
      testing::write_text(listing,
                          "# written by the desktop\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\n"
                          "XDG_DOCUMENTS_DIR=\"$HOME/文档\"\nXDG_DOWNLOAD_DIR=\"" +
                              downloads.string() + "\"\n");
    } else {
      env.set("XDG_DESKTOP_DIR", desktop.string());
      env.set("XDG_DOCUMENTS_DIR", documents.string());
      env.set("XDG_DOWNLOAD_DIR", downloads.string());
    }
    testing::write_text(desktop / "note.txt", "n");
    testing::write_text(downloads / "setup.sh", "s");
    fs::create_directories(documents);

    EXPECT_EQ(*drop({(desktop / "note.txt").string(), (downloads / "setup.sh").string()}),
              (std::vector<std::string>{"已导入附件「note.txt」", "已导入附件「setup.sh」"}));
    EXPECT_TRUE(store::load_projects().empty());

    const std::pair<fs::path, std::string> refused[] = {
        {desktop, "Desktop"}, {documents, "Documents"}, {downloads, "Downloads"}};
    for (const auto& [folder, name] : refused) {
      auto added = store::add_project_record(folder.string() + "/");
      ASSERT_FALSE(added) << folder;
      EXPECT_EQ(added.error(), name + " 是容器目录，请选择里面具体的项目文件夹。");
    }
    // The English names are plain folders on such a desktop.
    fs::create_directories(home_.path() / "Desktop");
    EXPECT_TRUE(store::add_project_record((home_.path() / "Desktop").string()));
    fs::remove_all(home_.path() / "Desktop");
  }
}

// Two folders whose names differ only by case are two folders here: a file dropped from
// the unregistered one registers it.
TEST_F(DropPathsTest, RegisteredFoldersAreComparedByExactName) {
  const fs::path upper = home_.path() / "work" / "App";
  const fs::path lower = home_.path() / "work" / "app";
  fs::create_directories(upper);
  testing::write_text(lower / "f.txt", "f");
  ASSERT_TRUE(store::add_project_record(upper.string()));
  EXPECT_EQ(*drop({(lower / "f.txt").string()}),
            (std::vector<std::string>{"已按文件所在目录登记项目「app」", "已导入附件「f.txt」"}));
  EXPECT_EQ(store::load_projects().size(), 2u);
}

}  // namespace
}  // namespace palimar::app
