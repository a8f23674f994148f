#include "assistant/file_guards.h"

#include <gtest/gtest.h>

#include "assistant_fixture.h"
#include "common/text.h"
#include "store/backups.h"
#include "support/scoped_env.h"

namespace palimar::assistant {
namespace {

namespace fs = std::filesystem;

class FileGuards : public ::testing::Test {
 protected:
  void SetUp() override {
    proj = home.path() / "work/proj";
    testing::register_test_project(proj, "p1", "proj");
    fs::create_directories(home.path() / ".ssh");
    fs::create_directories(home.path() / ".kube");
    testing::write_text(home.path() / ".ssh/notes.txt", "ssh notes");
    testing::write_text(home.path() / ".kube/cluster.yaml", "apiVersion: v1");
  }
  std::string in_proj(const std::string& rel) { return (proj / rel).string(); }
  testing::TempHome home;
  fs::path proj;
};

TEST_F(FileGuards, ReadRefusesKeysLinksIntoKeyFoldersAndOversizedFiles) {
  testing::write_text(proj / "ok.md", "hello\r\n-----BEGIN RSA PRIVATE KEY-----\r\nbye\r\n");
  testing::write_text(proj / "exact.txt", std::string(204800, 'a'));
  testing::write_text(proj / "over.txt", std::string(204801, 'a'));
  testing::write_text(proj / "bad.bin", std::string("\xff\xfe", 2));
  testing::write_text(proj / "node_modules/pkg/index.js", "x");
  for (const char* name : {".env.production", "tokenizer.py", "id_dsa", ".pgpass",
                           "authorized_keys", ".htpasswd", "cert.p12", "cert.PFX", "kubeconfig"})
    testing::write_text(proj / name, "x");
  fs::create_symlink(home.path() / ".ssh", proj / "keys");
  fs::create_symlink(home.path() / ".kube/cluster.yaml", proj / "cluster.yaml");
  fs::create_symlink(home.path() / ".ssh/notes.txt", proj / "notes-link.txt");

  auto ok = read_allowed_file(in_proj("ok.md"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, "hello\n[已脱敏：private-key]\nbye");
  EXPECT_TRUE(read_allowed_file(in_proj("exact.txt")));
  // Backslashes from the model are separators.
  EXPECT_TRUE(read_allowed_file(common::replace_all(in_proj("exact.txt"), "/", "\\")));

  const std::string outside = "只能读取已登记项目、技能库或人设目录内的文件";
  const std::string credential = "该文件可能包含凭据，已拒绝读取";
  const std::vector<std::pair<std::string, std::string>> refused = {
      {in_proj("over.txt"), "文件超过 200 KB，请先缩小范围"},
      {in_proj("bad.bin"), "读取失败：文件不是有效的 UTF-8 文本"},
      {in_proj("node_modules/pkg/index.js"), outside},
      {in_proj("keys/notes.txt"), outside},
      {in_proj("cluster.yaml"), outside},
      {in_proj("notes-link.txt"), outside},
      {(home.path() / "elsewhere.txt").string(), outside},
      {in_proj("."), outside},
      {"C:\\Users\\me\\file.txt", "路径无效"},
      {"/proc/self/environ", outside},
      {in_proj(".env.production"), credential},
      {in_proj("tokenizer.py"), credential},
      {in_proj("id_dsa"), credential},
      {in_proj(".pgpass"), credential},
      {in_proj("authorized_keys"), credential},
      {in_proj(".htpasswd"), credential},
      {in_proj("cert.p12"), credential},
      {in_proj("cert.PFX"), credential},
      {in_proj("kubeconfig"), credential},
  };
  for (const auto& [path, error] : refused) {
    SCOPED_TRACE(path);
    auto r = read_allowed_file(path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), error);
  }
}

TEST_F(FileGuards, SearchStaysInsideTheRootsAndSkipsLinkedKeyFolders) {
  for (int i = 0; i < 70; ++i)
    testing::write_text(proj / ("d" + std::to_string(i)) / "README.md", "r");
  testing::write_text(home.path() / ".ssh/readme-key.txt", "k");
  fs::create_symlink(home.path() / ".ssh", proj / "sshlink");
  testing::write_text(proj / "a/b/c/d/e/f/g/readme.deep", "x");
  auto r = search_allowed_files("Readme", "");
  ASSERT_TRUE(r) << r.error();
  size_t lines = std::count(r->begin(), r->end(), '\n') + 1;
  EXPECT_EQ(lines, 60u);
  EXPECT_EQ(r->find(".ssh"), std::string::npos);
  EXPECT_EQ(r->find("readme-key"), std::string::npos);
  EXPECT_EQ(r->find("readme.deep"), std::string::npos);  // deeper than five levels

  EXPECT_EQ(search_allowed_files("x", (home.path() / ".ssh").string()).error(),
            "只能搜索已登记项目、技能库或人设目录");
  // A project's skill folder is a root of its own inside the project's root.
  testing::write_text(proj / ".claude/skills/nested-skill.md", "s");
  auto nested = search_allowed_files("nested-skill", "");
  ASSERT_TRUE(nested) << nested.error();
  EXPECT_EQ(*nested, in_proj(".claude/skills/nested-skill.md"));
  auto none = search_allowed_files("NoSuchName", in_proj("d1"));
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "在已登记项目、技能库和人设目录下没有找到「NoSuchName」");
}

TEST_F(FileGuards, WriteRefusesStateKeysStartupFilesAndLinksOutOfBounds) {
  fs::create_directories(proj / ".git/hooks");
  fs::create_symlink(home.path() / ".ssh", proj / "sshdir");
  fs::create_symlink(home.path() / ".bashrc", proj / "rc-link");
  const std::string state = "Palimar 的配置、守卫或状态文件不允许由 Agent 改写";
  const std::string data = store::data_dir().string();
  // Git and the desktop read the XDG folders where they are moved.
  const std::string xdg_config = (home.path() / "xdg-config").string();
  testing::ScopedEnv env;
  env.set("XDG_CONFIG_HOME", xdg_config);
  const std::vector<std::pair<std::string, std::string>> refused = {
      {data + "/projects.json", state},
      {data + "/ledger.jsonl", state},
      {data + "/hooks/pre-tool.sh", state},
      {data + "/config.json", "该路径可能包含凭据，已拒绝写入"},
      {in_proj(".git/hooks/pre-commit"), state},
      {in_proj(".git/config"), state},
      {in_proj("sshdir/authorized"), state},
      {"~/.bashrc", state},
      {"~/.profile", state},
      {"~/.config/autostart/evil.desktop", state},
      {"~/.config/systemd/user/evil.service", state},
      {"~/.claude/settings.json", state},
      {"~/.codex/config.toml", state},
      // What git, a shell, the session or the desktop runs later, outside the sandbox.
      {"~/.gitconfig", state},
      {"~/.config/git/config", state},
      {"~/.bash_aliases", state},
      {"~/.xsession", state},
      {"~/.config/environment.d/path.conf", state},
      {"~/.local/share/applications/open.desktop", state},
      {"~/.config/mimeapps.list", state},
      {"~/.config/fish/conf.d/late.fish", state},
      {xdg_config + "/git/config", state},
      {"~/.env", "该路径可能包含凭据，已拒绝写入"},
      {"/etc/palimar-test-file", "只能写入用户目录或已登记项目"},
      {"D:\\x.txt", "路径无效"},
      {"   ", "路径为空"},
  };
  for (const auto& [path, error] : refused) {
    SCOPED_TRACE(path);
    auto r = write_guarded_file(path, "content");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), error);
  }
  EXPECT_EQ(write_guarded_file(in_proj("big.txt"), std::string(1048577, 'x')).error(),
            "文件内容超过 1 MB，请分块写入");
  EXPECT_TRUE(write_guarded_file(in_proj("max.txt"), std::string(1048576, 'x')));
  EXPECT_TRUE(write_guarded_file(data + "/personas/note.md", "p"));
  // A dangling link is never followed to where it points.
  EXPECT_EQ(write_guarded_file(in_proj("rc-link"), "rc").error(), "写入失败：目标不是普通文件");
  EXPECT_FALSE(fs::exists(home.path() / ".bashrc"));
}

TEST_F(FileGuards, WriteExpandsHomeCreatesFoldersAndBacksUpWhatItReplaces) {
  auto written = write_guarded_file("notes\\plan.md", "plan");
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(testing::read_text(home.path() / "notes/plan.md"), "plan");
  ASSERT_TRUE(write_guarded_file("~/notes/plan.md", "plan two"));
  EXPECT_EQ(testing::read_text(home.path() / "notes/plan.md"), "plan two");
  // The replaced text is in the backups, with its record.
  bool found = false;
  for (const auto& e : fs::directory_iterator(store::backups_dir())) {
    if (e.path().extension() == ".bak" && testing::read_text(e.path()) == "plan") found = true;
  }
  EXPECT_TRUE(found);
  EXPECT_FALSE(store::list_history_entries().empty());
}

}  // namespace
}  // namespace palimar::assistant
