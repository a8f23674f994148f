/*
 * Follows trash_project through its refusals, its steps and its failures. Permission and path are
 * checked before anything changes; then contracts are stripped, the project's ledger entries are
 * purged with a backup, the folder goes to the trash if that was asked for, and the registration
 * is dropped. A ledger that cannot be written stops the removal before the trash is reached, and a
 * failed trash leaves ledger and registration as they were. The fixture's hooks record strips and
 * trash moves without touching the folder, except in the last test, which uses the real trash.
 */
#include "store/project_removal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "common/clock.h"
#include "store/backups.h"
#include "store/paths.h"
#include "store/permissions.h"
#include "store/project.h"
#include "store/project_hooks.h"
#include "support/scoped_clock.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace palimar::store {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::TempHome;
using testing::write_text;

// With an error code, a missing backup folder gives an empty range instead of an exception, so
// tests can also ask for no backups. The order of the result is not defined.
std::vector<fs::path> ledger_backups() {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(backups_dir(), ec)) {
    if (e.path().filename().string().starts_with("ledger-")) out.push_back(e.path());
  }
  return out;
}

class Trash : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.data_dir();
    project_dir_ = home_.path() / "work" / "demo";
    fs::create_directories(project_dir_);
    write_text(project_dir_ / "README.md", "hello");
    add("p1", "demo", project_dir_.string());
    fake_exe_ = home_.path() / "opt" / "palimar" / "bin";
    fs::create_directories(fake_exe_);
    // Recording holds a reference to the fixture and has no default constructor, so it starts as
    // an empty optional and is built here. Tests go through the hooks pointer, which lets one of
    // them switch to other hooks.
    recorded_.emplace(*this);
    hooks = &*recorded_;
  }

  // Saves the record directly, without the checks of registration. That is how paths such as "/"
  // or home can be registered at all in these tests.
  void add(const std::string& id, const std::string& name, const std::string& path) {
    std::vector<Project> list = load_projects();
    Project p;
    p.id = id;
    p.name = name;
    p.path = path;
    p.added_at = "2025-01-01T00:00:00.000+08:00";
    list.push_back(p);
    ASSERT_TRUE(save_projects(list).ok());
  }

  TempHome home_;
  fs::path project_dir_;
  fs::path fake_exe_;
  std::vector<std::string> calls_;
  // A default status is a success; a test assigns an error to make the trash fail.
  Status trash_result_;

  // Records the strip and the trash, and puts the program in a folder of the home.
  struct Recording : store::QuietProjectHooks {
    explicit Recording(Trash& test) : test(test) {}
    void strip_project_contracts(const Project& p) const override {
      test.calls_.push_back("strip " + p.id);
    }
    // Nothing is moved, so a folder is still there after a recorded trash.
    Status move_to_trash(const fs::path& p) const override {
      test.calls_.push_back("trash " + p.string());
      return test.trash_result_;
    }
    std::optional<fs::path> executable_dir() const override { return test.fake_exe_; }
    Trash& test;
  };
  std::optional<Recording> recorded_;
  store::QuietProjectHooks quiet_;
  const ProjectHooks* hooks = nullptr;
};

// A purge of demo takes a, c and e. It keeps the line that is not JSON, the one for other and the
// one for Demo, whose capital makes it another project. The rewritten file also loses the blank
// line and the carriage return, and ends in a newline, which this text does not.
const std::string kLedger =
    "{\"id\":\"a\",\"project\":\"demo\",\"summary\":\"one\"}\n"
    "not json at all  \n"
    "\n"
    "{ \"project\" : \"other\",  \"id\":\"b\" }\r\n"
    "{\"id\":\"c\",\"project\":\"demo\"}\n"
    "{\"project\":\"Demo\",\"id\":\"d\"}\n"
    "{\"id\":\"e\",\"project\":\"demo\",\"kind\":\"todo\"}";

TEST_F(Trash, RefusalsComeBeforeAnyChange) {
  fs::create_directories(fake_exe_ / "inner");
  fs::create_directory_symlink(home_.path(), home_.path() / "work" / "home-link");
  add("root", "root", "/");
  add("home", "home", home_.path().string());
  // Spaces around the path and the slash at its end must not hide that this is home.
  add("home-slash", "home", " " + home_.path().string() + "/ ");
  add("home-link", "home", (home_.path() / "work" / "home-link").string());
  add("exe", "exe", fake_exe_.string());
  // A folder above the program would take the program along, so it is refused like the program's
  // own folder.
  add("exe-parent", "exe", fake_exe_.parent_path().string());
  write_text(ledger_path(), kLedger);
  // Taken after the last add, so that any later difference comes from a refused removal.
  const std::string projects_before = read_text(projects_path());

  const std::pair<std::string, std::string> cases[] = {
      {"nope", "项目不存在"},
      {"root", "拒绝删除磁盘根目录或用户主目录"},
      {"home", "拒绝删除磁盘根目录或用户主目录"},
      {"home-slash", "拒绝删除磁盘根目录或用户主目录"},
      {"home-link", "拒绝删除磁盘根目录或用户主目录"},
      {"exe", "拒绝删除正在运行的 Palimar 自身目录"},
      {"exe-parent", "拒绝删除正在运行的 Palimar 自身目录"},
  };
  for (const auto& [id, text] : cases) {
    SCOPED_TRACE(id);
    Result<std::string> r = trash_project(*hooks, id, true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), text);
  }
  // Switched off after the path cases, as their own messages could not be seen otherwise. p1 is an
  // ordinary folder, so the permission is the one reason left to refuse it.
  ASSERT_TRUE(set_permission("manage", false).ok());
  Result<std::string> refused = trash_project(*hooks, "p1", true);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "权限未授予：管理项目与账本。请在设置中开启「管理项目与账本」后重试。");

  // Not even a strip is recorded, so the refusals come before the first hook that changes
  // something.
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(read_text(projects_path()), projects_before);
  EXPECT_EQ(read_text(ledger_path()), kLedger);
  EXPECT_TRUE(fs::exists(home_.path() / "work" / "demo" / "README.md"));
}

// A separate XDG_DATA_HOME, as on a desktop where the trash lies outside home.
TEST_F(Trash, NeverTrashesTheDataDirectoryOrAFolderThatHoldsHome) {
  testing::TempDir xdg;
  testing::ScopedEnv env;
  env.set("XDG_DATA_HOME", (xdg.path() / "share").string());
  const fs::path home = home_.path();
  fs::create_directories(home_.data_dir() / "inbox");
  fs::create_directories(home / ".OSTRAND");
  add("data", "data", home_.data_dir().string());
  add("inbox", "inbox", (home_.data_dir() / "inbox").string());
  // Two steps up from work/demo is home, so this spells the data directory. The three steps used
  // for "above-dots" end in the folder that holds home.
  add("data-dots", "data", (project_dir_ / ".." / ".." / ".ostrand").string());
  add("above", "above", home.parent_path().string());
  add("above-dots", "above", (project_dir_ / ".." / ".." / "..").string());
  add("capitals", "capitals", (home / ".OSTRAND").string());
  write_text(ledger_path(), kLedger);
  const std::pair<std::string, std::string> cases[] = {
      {"data", "拒绝删除正在运行的 Palimar 自身目录"},
      {"inbox", "拒绝删除正在运行的 Palimar 自身目录"},
      {"data-dots", "拒绝删除正在运行的 Palimar 自身目录"},
      {"above", "拒绝删除磁盘根目录或用户主目录"},
      {"above-dots", "拒绝删除磁盘根目录或用户主目录"},
  };
  for (const auto& [id, text] : cases) {
    SCOPED_TRACE(id);
    Result<std::string> r = trash_project(*hooks, id, true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), text);
  }
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(read_text(ledger_path()), kLedger);
  // p1 from the fixture and the six added here; a refusal drops no registration.
  EXPECT_EQ(load_projects().size(), 7u);

  // A folder whose name differs only in case is an ordinary project.
  ASSERT_TRUE(trash_project(*hooks, "capitals", true).ok());
  EXPECT_EQ(calls_,
            (std::vector<std::string>{"strip capitals", "trash " + (home / ".OSTRAND").string()}));
  // Without its files, such a registration can still be dropped.
  Result<std::string> dropped = trash_project(*hooks, "data", false);
  ASSERT_TRUE(dropped.ok()) << dropped.error();
  // The ledger lies in the data directory, so its presence shows that the folder stayed.
  EXPECT_TRUE(fs::exists(ledger_path()));
}

// The purged ledger cannot be written: that is the answer, and the registration, the
// folder and the ledger are as they were.
TEST_F(Trash, AFailedPurgeIsTheAnswerAndNothingElseIsDone) {
  write_text(ledger_path(), kLedger);
  const std::string projects_before = read_text(projects_path());
  // A folder in the place of the temporary file makes the write fail while the ledger itself is
  // still untouched.
  fs::create_directories(ledger_path().string() + ".tmp");
  for (const bool delete_files : {false, true}) {
    SCOPED_TRACE(delete_files);
    Result<std::string> r = trash_project(*hooks, "p1", delete_files);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "写入账本失败：Is a directory");
    EXPECT_EQ(read_text(projects_path()), projects_before);
    EXPECT_EQ(read_text(ledger_path()), kLedger);
    EXPECT_TRUE(fs::exists(project_dir_ / "README.md"));
  }
  // One strip for each pass of the loop, so the strip comes before the purge. The second pass
  // asked for the files to go as well, yet no trash call follows the failed purge.
  EXPECT_EQ(calls_, (std::vector<std::string>{"strip p1", "strip p1"}));
}

TEST_F(Trash, ALedgerLineThatIsNotUtf8HidesNothingElse) {
  // Apart from the byte FF this would be an entry of demo. As it is not valid UTF-8, it is kept
  // byte for byte and left out of the count of 3.
  const std::string bad = "{\"id\":\"x\",\"project\":\"demo\",\"summary\":\"\xFF\"}";
  // The ledger text has no final newline, so one is added to keep the bad line apart from entry e.
  write_text(ledger_path(), kLedger + "\n" + bad + "\n");
  Result<std::string> r = trash_project(*hooks, "p1", false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "已移除项目登记，并删除 3 条账本记录（账本已备份）。磁盘文件未改动。");
  EXPECT_EQ(read_text(ledger_path()),
            "not json at all  \n"
            "{ \"project\" : \"other\",  \"id\":\"b\" }\n"
            "{\"project\":\"Demo\",\"id\":\"d\"}\n" +
                bad + "\n");
}

TEST_F(Trash, FolderBelowTheProgramsOwnFolderMayGo) {
  // The program's folder protects itself and what lies above it, but not what lies inside. The
  // data directory is stricter and refuses its subfolders too.
  const fs::path inner = fake_exe_ / "inner";
  fs::create_directories(inner);
  add("inner", "inner", inner.string());
  Result<std::string> r = trash_project(*hooks, "inner", true);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(calls_, (std::vector<std::string>{"strip inner", "trash " + inner.string()}));
}

TEST_F(Trash, WithoutFilesPurgesTheLedgerAndKeepsTheFolder) {
  write_text(ledger_path(), kLedger);
  Result<std::string> r = trash_project(*hooks, "p1", false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "已移除项目登记，并删除 3 条账本记录（账本已备份）。磁盘文件未改动。");
  EXPECT_EQ(calls_, (std::vector<std::string>{"strip p1"}));
  EXPECT_TRUE(fs::exists(project_dir_ / "README.md"));
  EXPECT_TRUE(load_projects().empty());
  EXPECT_EQ(read_text(ledger_path()),
            "not json at all  \n"
            "{ \"project\" : \"other\",  \"id\":\"b\" }\n"
            "{\"project\":\"Demo\",\"id\":\"d\"}\n");
  std::vector<fs::path> backups = ledger_backups();
  ASSERT_EQ(backups.size(), 1u);
  // The backup holds the ledger as it was before the purge, with the blank line and the carriage
  // return that the rewrite drops.
  EXPECT_EQ(read_text(backups[0]), kLedger);
}

TEST_F(Trash, NoEntriesMeansNoBackupAndNoWrite) {
  const std::string other = "{\"id\":\"b\",\"project\":\"other\"}\n\n";
  write_text(ledger_path(), other);
  Result<std::string> r = trash_project(*hooks, "p1", false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "已移除项目登记，并删除 0 条账本记录（账本已备份）。磁盘文件未改动。");
  // A rewrite would have dropped the blank line, so equal text shows that the file was left alone.
  EXPECT_EQ(read_text(ledger_path()), other);
  EXPECT_TRUE(ledger_backups().empty());
}

TEST_F(Trash, MissingLedgerCountsAsEmpty) {
  Result<std::string> r = trash_project(*hooks, "p1", false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "已移除项目登记，并删除 0 条账本记录（账本已备份）。磁盘文件未改动。");
  EXPECT_FALSE(fs::exists(ledger_path()));
}

TEST_F(Trash, PurgesInOneMillisecondKeepEveryBackup) {
  // Both purges run under one scoped clock, so backups named by the time alone would get the same
  // name and the second would replace the first.
  testing::ScopedClock clock;
  add("p2", "second", (home_.path() / "work" / "second").string());
  write_text(ledger_path(),
             "{\"id\":\"a\",\"project\":\"demo\"}\n{\"id\":"
             "\"b\",\"project\":\"second\"}\n");
  ASSERT_TRUE(purge_project_entries("demo").ok());
  ASSERT_TRUE(purge_project_entries("second").ok());
  std::vector<fs::path> backups = ledger_backups();
  ASSERT_EQ(backups.size(), 2u);
  std::vector<std::string> contents = {read_text(backups[0]), read_text(backups[1])};
  // Sorted because the order of the files is not defined. The first backup holds both entries; the
  // second holds b alone, as a was gone by then.
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents,
            (std::vector<std::string>{
                "{\"id\":\"a\",\"project\":\"demo\"}\n{\"id\":\"b\",\"project\":\"second\"}\n",
                "{\"id\":\"b\",\"project\":\"second\"}\n"}));
  // Whatever sets the two names apart must not change the group they belong to.
  for (const fs::path& b : backups) EXPECT_EQ(backup_group_key(b.filename().string()), "ledger");
  // When the last entry goes, the ledger stays as an empty file.
  EXPECT_EQ(read_text(ledger_path()), "");
}

TEST_F(Trash, GoneFolderStillRemovesRegistrationAndHistory) {
  write_text(ledger_path(), kLedger);
  fs::remove_all(project_dir_);
  Result<std::string> r = trash_project(*hooks, "p1", true);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "项目目录已不存在；已移除登记，并删除 3 条账本记录（账本已备份）。");
  // Deleting the files was asked for, but with no folder left the trash is not called and its
  // absence is no error.
  EXPECT_EQ(calls_, (std::vector<std::string>{"strip p1"}));
  EXPECT_TRUE(load_projects().empty());
}

TEST_F(Trash, FailedTrashKeepsRegistrationAndLedger) {
  write_text(ledger_path(), kLedger);
  trash_result_ = make_error("Unable to find or create trash directory");
  Result<std::string> r = trash_project(*hooks, "p1", true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "移入回收站失败：Unable to find or create trash directory");
  EXPECT_EQ(load_projects().size(), 1u);
  EXPECT_EQ(read_text(ledger_path()), kLedger);
}

// GIO reads HOME and XDG_DATA_HOME once per process, so this is the only test
// of this program that reaches the real trash.
TEST_F(Trash, FolderGoesToTheDesktopTrash) {
  // The quiet hooks do not override the trash with a recording, so the folder is really moved.
  hooks = &quiet_;
  // Placed inside the temporary home, so the folder does not land in the trash of whoever runs the
  // tests.
  const fs::path data_home = home_.path() / "xdg-data";
  ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  write_text(ledger_path(), kLedger);
  Result<std::string> r = trash_project(*hooks, "p1", true);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r,
            "已把「demo」的目录移入回收站；账本历史先备份、再删除 "
            "3 条。文件可从回收站还原。");
  EXPECT_FALSE(fs::exists(project_dir_));
  // The desktop trash keeps the moved item under files, with its content intact.
  EXPECT_EQ(read_text(data_home / "Trash" / "files" / "demo" / "README.md"), "hello");
  EXPECT_TRUE(load_projects().empty());
}

}  // namespace
}  // namespace palimar::store
