/*
 * Checks the push mode in two ways: by starting the built executable as a child process, and by
 * calling run_push_project_mode in this process with the push itself replaced. Both look up a
 * directory among the projects that SetUp saves and leave their answer in the file at
 * push_result_path(), so a run is judged by its exit code and that file. A refusal gives 1 and a
 * text that begins with "ERROR: "; a push gives 0 and the message of the push.
 */
#include "app/push_project_mode.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/process.h"
#include "store/container.h"
#include "store/project.h"
#include "support/build_dir.h"
#include "support/git_repo_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace palimar::app {
namespace {

namespace fs = std::filesystem;

fs::path norvane_binary() { return palimar::testing::build_dir() / "norvane"; }

class PushProjectMode : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.data_dir();
    env_.set("TMPDIR", tmp_.path().string());
    // This cache belongs to the process, not to the fixture, so it is emptied before the folders
    // of a new test are made.
    store::clear_child_project_cache();
    const fs::path box = home_.path() / "work" / "box";
    // Three children with a package.json each are what makes box count as a container.
    for (const char* child : {"a", "b", "c"})
      testing::write_text(box / child / "package.json", "{}");
    fs::create_directories(home_.path() / "work" / "app");
    fs::create_symlink(home_.path() / "work" / "app", home_.path() / "link-to-app");
    // The order matters: p0 names a folder that was never created and must not stop the search, p1
    // and p2 share a path so that the first match can be told from the second, and the last test
    // reaches box as projects[3].
    std::vector<store::Project> projects = {
        {.id = "p0",
         .name = "gone",
         .path = (home_.path() / "work" / "deleted").string(),
         .added_at = "t"},
        {.id = "p1",
         .name = "app",
         .path = (home_.path() / "work" / "app").string(),
         .added_at = "t"},
        {.id = "p2",
         .name = "app-again",
         .path = (home_.path() / "work" / "app").string(),
         .added_at = "t"},
        {.id = "p3", .name = "box", .path = box.string(), .added_at = "t"},
    };
    ASSERT_TRUE(store::save_projects(projects));
  }

  struct Outcome {
    int exit_code;
    std::optional<std::string> file;
    std::string printed;
  };
  Outcome run_norvane(const std::vector<std::string>& args) {
    // A file left by the previous run would otherwise pass for this run's answer. Removing a file
    // that does not exist is no error.
    fs::remove(push_result_path());
    platform::ProcessOptions options;
    options.argv = {norvane_binary().string()};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    // Calls that are not the mode start the desktop program: give it no display, so it
    // ends at once instead of opening a window.
    options.env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"GDK_BACKEND", "x11"}};
    options.timeout = std::chrono::seconds(20);
    auto run = platform::run_process(options);
    EXPECT_TRUE(run) << run.error();
    // If the process could not be run, the expectation above has failed but the function goes on,
    // so the outcome then carries -1 and an empty text.
    Outcome o{run ? run->exit_code : -1, std::nullopt, run ? run->out + run->err : ""};
    if (fs::exists(push_result_path())) o.file = testing::read_text(push_result_path());
    return o;
  }

  testing::TempHome home_;
  testing::TempDir tmp_;
  // Declared after tmp_ and so destroyed before it, while the folder that TMPDIR names still has
  // its owner.
  testing::ScopedEnv env_;
};

TEST_F(PushProjectMode, ExecutableWritesTheResultFileAndExitCode) {
  const std::string work = (home_.path() / "work").string();
  // The first directory neither exists nor is registered, and the missing path is what gets
  // reported. The second exists and merely holds registered projects: being their parent is no
  // match.
  const struct {
    std::string dir;
    std::string file;
  } cases[] = {
      {work + "/elsewhere", "ERROR: 路径不存在：No such file or directory"},
      {work, "ERROR: 该目录未登记为 Palimar 项目"},
      {work + "/box",
       "ERROR: "
       "这是容器目录，记账/注入/导入已暂停。请在项目页选择「仍然保留」或移除后登记具体子项目。"},
      // Registered (through a link, with a trailing separator), but not a repository.
      {(home_.path() / "link-to-app").string() + "/", "ERROR: 该项目不是 Git 仓库。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    // An extra argument after the directory must change nothing.
    const Outcome o = run_norvane({"--push-project", c.dir, "ignored"});
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_EQ(o.file, c.file);
    EXPECT_EQ(o.printed, "");
  }
  // Not the mode: the desktop program starts (and ends without a display); no result file.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--push-project"},
        std::vector<std::string>{"--PUSH-PROJECT", work + "/app"},
        std::vector<std::string>{"--push-project=" + work + "/app"}}) {
    EXPECT_FALSE(run_norvane(args).file) << args[0];
  }
}

TEST_F(PushProjectMode, ExecutablePushesCleanCommitsAndRefusesAKey) {
  const fs::path app = home_.path() / "work" / "app";
  const fs::path remote = home_.path() / "remote.git";
  testing::git_in(home_.path(), {"init", "-q", "--bare", remote.string()});
  testing::make_git_repo(app, remote.string());
  const Outcome pushed = run_norvane({"--push-project", app.string()});
  EXPECT_EQ(pushed.exit_code, 0) << pushed.file.value_or("");
  std::string short_hash = testing::git_in(app, {"rev-parse", "--short", "HEAD"});
  // git ends its output with a newline, which the message lacks. The full hashes compared below
  // keep theirs on both sides.
  short_hash.pop_back();
  EXPECT_EQ(pushed.file, "已受控推送到 " + remote.string() + "（" + short_hash + "）");
  const std::string remote_head = testing::git_in(remote, {"rev-parse", "main"});
  EXPECT_EQ(remote_head, testing::git_in(app, {"rev-parse", "HEAD"}));

  testing::write_text(app / "cred.txt", std::string("AK") + "IA" + "QWERTYUIOP123456\n");
  testing::git_in(app, {"add", "cred.txt"});
  // Hooks are skipped so that the commit exists whatever they would say, and the scan before the
  // push is what meets the key.
  testing::git_in(app, {"commit", "-q", "--no-verify", "-m", "cred"});
  const Outcome refused = run_norvane({"--push-project", app.string()});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.file, "ERROR: 推送前扫描命中 1 处敏感内容：cred.txt:1 aws-access-key");
  // The remote still stands at the first push, so the refusal came before anything was sent.
  EXPECT_EQ(testing::git_in(remote, {"rev-parse", "main"}), remote_head);
}

TEST_F(PushProjectMode, ThePushMessageOnSuccessAndTheFirstMatchingProject) {
  // Replaces the push alone. The app folder is no repository in this test and the run still
  // succeeds, so the repository check seen in the first test lies behind push_to_remote.
  struct Pushes : Subsystems {
    using Subsystems::Subsystems;
    Result<std::string> push_to_remote(const store::Project& p) const override {
      pushed.push_back(p.id);
      return std::string("已推送 main");
    }
    mutable std::vector<std::string> pushed;
  };
  inject::ContractWriter writer;
  Pushes services(writer);
  const std::vector<std::string>& pushed = services.pushed;
  std::string arg0 = "norvane", arg1 = "--push-project",
              arg2 = (home_.path() / "work" / "app").string();
  char* argv[] = {arg0.data(), arg1.data(), arg2.data()};
  EXPECT_EQ(run_push_project_mode(3, argv, services), 0);
  EXPECT_EQ(testing::read_text(push_result_path()), "已推送 main");
  // p2 has the same path but is not pushed as well.
  EXPECT_EQ(pushed, std::vector<std::string>{"p1"});

  // A later failure replaces the file.
  std::string missing = (home_.path() / "nope").string();
  char* failing[] = {arg0.data(), arg1.data(), missing.data()};
  EXPECT_EQ(run_push_project_mode(3, failing, services), 1);
  EXPECT_TRUE(testing::read_text(push_result_path()).starts_with("ERROR: 路径不存在："));

  // A container that allows itself is pushed whatever its count.
  std::vector<store::Project> projects = store::load_projects();
  projects[3].allow_container = true;
  ASSERT_TRUE(store::save_projects(projects));
  std::string box = projects[3].path;
  char* container[] = {arg0.data(), arg1.data(), box.data()};
  EXPECT_EQ(run_push_project_mode(3, container, services), 0);
  EXPECT_EQ(pushed.back(), "p3");

  char* short_argv[] = {arg0.data(), arg1.data()};
  // One argument short is not the mode: -1 tells this apart from a push that failed, and the same
  // arguments make the executable start the desktop program.
  EXPECT_EQ(run_push_project_mode(2, short_argv, services), -1);
}

}  // namespace
}  // namespace palimar::app
