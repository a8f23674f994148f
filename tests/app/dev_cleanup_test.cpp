// The developer-cache cleanup on scratch checkouts in a temp folder.
#include "app/dev_cleanup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "store/config.h"
#include "store/paths.h"
#include "support/temp_home.h"

namespace palimar::app {
namespace {

namespace fs = std::filesystem;
using palimar::testing::read_text;
using palimar::testing::write_text;

class DevCleanupTest : public ::testing::Test {
 protected:
  // A checkout of this program with every cache present.
  void make_tree() {
    write_text(tree_ / "CMakeLists.txt",
               "cmake_minimum_required(VERSION 3.25)\nproject(palimar VERSION 0.13.6)\n");
    write_text(tree_ / "web" / "package.json", R"({"name": "palimar-web", "private": true})");
    write_text(tree_ / "build" / "palimar", "program");
    write_text(tree_ / "build" / "CMakeCache.txt", "cache");
    write_text(tree_ / "build" / "CMakeFiles" / "obj.o", std::string(100, 'o'));
    write_text(tree_ / "build" / "_deps" / "dep.a", std::string(50, 'd'));
    write_text(tree_ / "build-asan" / "CMakeCache.txt", "c");
    write_text(tree_ / "build-asan" / "palimar", std::string(10, 'a'));
    write_text(tree_ / "build-fuzz" / "CMakeCache.txt", "c");
    write_text(tree_ / "build-notes" / "keep.txt", "not a build folder");
    write_text(tree_ / "web" / "node_modules" / ".vite" / "deps.js", std::string(20, 'v'));
    write_text(tree_ / "web" / "node_modules" / "react" / "index.js", "react");
    write_text(tree_ / "web" / "dist" / "index.html", std::string(30, 'h'));
    write_text(tree_ / "src" / "main.cpp", "int main() {}");
  }

  void write_backups(int count) {
    const fs::path dir = store::backups_dir();
    fs::create_directories(dir);
    auto t = fs::file_time_type::clock::now() - std::chrono::hours(100);
    for (int i = 0; i < count; ++i) {
      const fs::path f = dir / ("CLAUDE.md-20260101-" + std::to_string(100000 + i) + ".bak");
      write_text(f, "backup");
      fs::last_write_time(f, t + std::chrono::minutes(i));
    }
  }

  void set_keep(int64_t keep) {
    store::Config c = store::load_config();
    c.backup_keep = keep;
    ASSERT_TRUE(store::save_config(c));
  }

  palimar::testing::TempHome home_;
  fs::path tree_ = home_.path() / "checkout";
};

TEST_F(DevCleanupTest, ARecognisedTreeLosesItsCachesButKeepsItsPrograms) {
  make_tree();
  const OrderedJson r = cleanup_dev_artifacts(tree_ / "build" / "palimar");
  struct Item {
    const char* label;
    fs::path path;
    uint64_t size;
  };
  const Item expected[] = {
      {"Debug 编译缓存", tree_ / "build-asan", 11},
      {"Debug 编译缓存", tree_ / "build-fuzz", 1},
      {"Release 旧构建脚本缓存（保留 exe）", tree_ / "build" / "CMakeFiles", 100},
      {"Release 依赖编译缓存（保留 exe）", tree_ / "build" / "_deps", 50},
      {"Vite 依赖缓存", tree_ / "web" / "node_modules" / ".vite", 20},
      {"前端构建产物（可重新生成）", tree_ / "web" / "dist", 30},
  };
  ASSERT_EQ(r["items"].size(), std::size(expected)) << r.dump();
  uint64_t total = 0;
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].path.string());
    const auto& item = r["items"][i];
    EXPECT_EQ(item["label"], expected[i].label);
    EXPECT_EQ(item["path"], expected[i].path.string());
    EXPECT_EQ(item["size"], expected[i].size);
    EXPECT_EQ(item["removed"], true);
    EXPECT_EQ(item["note"], "");
    EXPECT_FALSE(fs::exists(expected[i].path));
    total += expected[i].size;
  }
  EXPECT_EQ(r["removed"], 6u);
  EXPECT_EQ(r["freed"], total);
  EXPECT_TRUE(r["notes"].empty()) << r.dump();
  EXPECT_EQ(read_text(tree_ / "build" / "palimar"), "program");
  EXPECT_TRUE(fs::exists(tree_ / "build" / "CMakeCache.txt"));
  EXPECT_TRUE(fs::exists(tree_ / "build-notes" / "keep.txt"));
  EXPECT_TRUE(fs::exists(tree_ / "web" / "node_modules" / "react" / "index.js"));
  EXPECT_TRUE(fs::exists(tree_ / "src" / "main.cpp"));
}

TEST_F(DevCleanupTest, TheRunningBuildIsSkippedWithItsSize) {
  make_tree();
  const OrderedJson r = cleanup_dev_artifacts(tree_ / "build-asan" / "palimar");
  const auto& first = r["items"][0];
  EXPECT_EQ(first["path"], (tree_ / "build-asan").string());
  EXPECT_EQ(first["size"], 11u);
  EXPECT_EQ(first["removed"], false);
  EXPECT_EQ(first["note"], "当前正运行 Debug 版，跳过");
  EXPECT_EQ(r["notes"][0], "Debug 编译缓存：当前正运行 Debug 版，跳过");
  EXPECT_TRUE(fs::exists(tree_ / "build-asan" / "palimar"));
  EXPECT_FALSE(fs::exists(tree_ / "build-fuzz"));
  EXPECT_EQ(r["removed"], 5u);
}

TEST_F(DevCleanupTest, LinkedFoldersAreNeverFollowedOutOfTheTree) {
  make_tree();
  const fs::path outside = home_.path() / "shared-modules";
  write_text(outside / ".vite" / "precious.js", "keep me");
  write_text(home_.path() / "elsewhere-dist" / "index.html", "keep me too");
  fs::remove_all(tree_ / "web" / "node_modules");
  fs::create_directory_symlink(outside, tree_ / "web" / "node_modules");
  fs::remove_all(tree_ / "web" / "dist");
  fs::create_directory_symlink(home_.path() / "elsewhere-dist", tree_ / "web" / "dist");

  const OrderedJson r = cleanup_dev_artifacts(tree_ / "build" / "palimar");
  const auto& items = r["items"];
  ASSERT_EQ(items.size(), 6u);
  for (size_t i : {4u, 5u}) {
    EXPECT_EQ(items[i]["removed"], false);
    EXPECT_EQ(items[i]["note"], "路径经过链接，跳过");
  }
  EXPECT_EQ(read_text(outside / ".vite" / "precious.js"), "keep me");
  EXPECT_EQ(read_text(home_.path() / "elsewhere-dist" / "index.html"), "keep me too");
  EXPECT_TRUE(fs::is_symlink(tree_ / "web" / "dist"));
  EXPECT_EQ(r["removed"], 4u);
}

TEST_F(DevCleanupTest, AnUnrecognisedTreeOnlyPrunesBackups) {
  struct Case {
    const char* what;
    std::function<void()> spoil;
  };
  const Case cases[] = {
      {"no CMakeLists.txt", [&] { fs::remove(tree_ / "CMakeLists.txt"); }},
      {"another project", [&] { write_text(tree_ / "CMakeLists.txt", "project(other)\n"); }},
      {"another package", [&] { write_text(tree_ / "web" / "package.json", R"({"name":"web"})"); }},
      {"package.json not JSON",
       [&] { write_text(tree_ / "web" / "package.json", R"("palimar-web" {)"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(tree_);
    make_tree();
    c.spoil();
    const OrderedJson r = cleanup_dev_artifacts(tree_ / "build" / "palimar");
    EXPECT_EQ(r["removed"], 0u);
    EXPECT_TRUE(r["items"].empty()) << r.dump();
    ASSERT_EQ(r["notes"].size(), 2u) << r.dump();
    EXPECT_NE(r["notes"][0].get<std::string>().find("只清理旧备份"), std::string::npos);
    EXPECT_EQ(r["notes"][1], "没有可清理的缓存或旧备份（或文件正被占用）");
    EXPECT_TRUE(fs::exists(tree_ / "build" / "CMakeFiles" / "obj.o"));
    EXPECT_TRUE(fs::exists(tree_ / "web" / "dist" / "index.html"));
  }
}

TEST_F(DevCleanupTest, BackupsArePrunedToTheSettingHeldBetweenOneAndFifty) {
  const fs::path installed = home_.path() / "opt" / "palimar" / "palimar";
  struct Case {
    int64_t keep;
    int files;
    const char* label;
    uint64_t deleted;
  };
  const Case cases[] = {
      {0, 3, "旧备份（保留最近 1 份）", 2},
      {80, 52, "旧备份（保留最近 50 份）", 2},
      {5, 3, "旧备份（保留最近 5 份）", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep);
    fs::remove_all(store::backups_dir());
    write_backups(c.files);
    set_keep(c.keep);
    const OrderedJson r = cleanup_dev_artifacts(installed);
    ASSERT_EQ(r["items"].size(), 1u) << r.dump();
    const auto& item = r["items"][0];
    EXPECT_EQ(item["label"], c.label);
    EXPECT_EQ(item["path"], store::backups_dir().string());
    if (c.deleted > 0) {
      EXPECT_EQ(item["removed"], true);
      EXPECT_EQ(item["size"], c.deleted * 6);
      EXPECT_EQ(item["note"], "删除 " + std::to_string(c.deleted) + " 个旧备份文件");
      EXPECT_EQ(r["removed"], 1u);
      EXPECT_EQ(r["freed"], c.deleted * 6);
    } else {
      EXPECT_EQ(item["removed"], false);
      EXPECT_EQ(item["size"], 18u);
      EXPECT_EQ(item["note"], "没有超过保留数量的旧备份");
      EXPECT_EQ(r["notes"].back(), "没有可清理的缓存或旧备份（或文件正被占用）");
    }
  }
}

TEST_F(DevCleanupTest, WithoutAnExecutablePathNothingIsTouched) {
  write_backups(3);
  set_keep(1);
  const OrderedJson r = cleanup_dev_artifacts(std::nullopt);
  EXPECT_EQ(r.dump(), R"({"removed":0,"freed":0,"notes":["无法确定应用目录"],"items":[]})");
  EXPECT_EQ(std::distance(fs::directory_iterator(store::backups_dir()), fs::directory_iterator()),
            3);
}

TEST_F(DevCleanupTest, TheSourceRootIsAboveABuildFolder) {
  EXPECT_EQ(dev_source_root("/src/palimar/build"), fs::path("/src/palimar"));
  EXPECT_EQ(dev_source_root("/src/palimar/build-asan"), fs::path("/src/palimar"));
  EXPECT_EQ(dev_source_root("/src/palimar/build/tests"), fs::path("/src/palimar/build/tests"));
  EXPECT_EQ(dev_source_root("/opt/palimar"), fs::path("/opt/palimar"));
}

}  // namespace
}  // namespace palimar::app
