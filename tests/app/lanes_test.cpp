// The real application's lanes: a write waits only for writes of its own resource.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/application.h"
#include "app/recording_app_handle.h"
#include "common/file_io.h"
#include "dispatch_harness.h"
#include "store/ledger.h"
#include "store/paths.h"
#include "store/project.h"
#include "support/git_repo_fixture.h"
#include "support/temp_home.h"
#include "work/todos.h"

namespace palimar::app {
namespace {

namespace fs = std::filesystem;
using palimar::testing::git_in;
using palimar::testing::write_text;

Json body(std::string_view text) { return *common::parse_json(text); }

bool wait_for_file(const fs::path& path) {
  for (int i = 0; i < 2000 && !fs::exists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return fs::exists(path);
}

class Lanes : public ::testing::Test {
 protected:
  void SetUp() override {
    app_dir_ = home_.path() / "code/app";
    web_dir_ = home_.path() / "code/web";
    fs::create_directories(home_.data_dir() / "proposals");
    for (const fs::path& dir : {app_dir_, web_dir_}) {
      palimar::testing::make_git_repo(dir);
      git_in(dir, {"config", "user.name", "Test"});
      git_in(dir, {"config", "user.email", "test@example.invalid"});
    }
    store::Project app{.id = "p-app",
                       .name = "app",
                       .path = app_dir_.string(),
                       .added_at = "2025-01-01T00:00:00Z"};
    store::Project web{.id = "p-web",
                       .name = "web",
                       .path = web_dir_.string(),
                       .added_at = "2025-01-01T00:00:00Z"};
    ASSERT_TRUE(store::save_projects({app, web}));
    ApplicationOptions options;
    options.start_servers = false;
    application_ = std::make_unique<Application>(handle_, options);
    ASSERT_TRUE(application_->errors().empty()) << application_->errors().front();
  }
  void TearDown() override { application_.reset(); }

  void send(const std::string& name, std::string_view args, testing::AnswerBox& box) {
    ASSERT_TRUE(
        application_->dispatcher().dispatch(CommandCall{name, body(args), "main", box.channel()}));
  }
  static int answered(testing::AnswerBox& box) {
    std::lock_guard lock(box.mutex);
    return box.count;
  }

  testing::TempHome home_;
  fs::path app_dir_, web_dir_;
  RecordingAppHandle handle_;
  std::unique_ptr<Application> application_;
};

// A pre-commit hook that keeps the controlled commit of one project waiting (as a slow
// test suite would, up to 20 s) holds up nothing of another project: the note is
// written and answered while the commit still waits.
TEST_F(Lanes, ACommitHeldByItsHookDoesNotDelayANoteOnAnotherProject) {
  const fs::path started = home_.path() / "hook-started";
  const fs::path release = home_.path() / "hook-release";
  write_text(app_dir_ / ".git/hooks/pre-commit",
             "#!/bin/sh\ntouch '" + started.string() + "'\ni=0\nwhile [ ! -e '" + release.string() +
                 "' ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i+1)); done\n");
  fs::permissions(app_dir_ / ".git/hooks/pre-commit", fs::perms(0755));
  write_text(app_dir_ / "one.txt", "one\n");
  ASSERT_TRUE(store::append_ledger_line(
      R"({"id":"p1","type":"commit_proposal","timestamp":"2025-01-01T10:00:00+08:00",)"
      R"("project":"app","agent":"codex","summary":"s","message":"feat: one",)"
      R"("filesTouched":["one.txt"],"changeScale":{"lines":1,"files":1}})"));

  testing::AnswerBox commit, note;
  send("decide_proposal", R"({"proposalId":"prop-p1","action":"approve"})", commit);
  ASSERT_TRUE(wait_for_file(started));
  const auto asked = std::chrono::steady_clock::now();
  send("append_note", R"({"projectId":"p-web","kind":"note","content":"quick capture"})", note);
  auto noted = note.wait();
  const auto took = std::chrono::steady_clock::now() - asked;
  ASSERT_TRUE(noted);
  EXPECT_TRUE(noted->ok) << noted->text;
  EXPECT_EQ(answered(commit), 0) << "the commit was not held";
  EXPECT_LT(took, std::chrono::seconds(5));
  const auto entries = store::read_ledger();
  EXPECT_EQ(entries->back().summary, "quick capture");

  write_text(release, "");
  auto committed = commit.wait();
  ASSERT_TRUE(committed);
  EXPECT_TRUE(committed->ok) << committed->text;
  EXPECT_EQ(git_in(app_dir_, {"log", "--format=%s", "-1"}), "feat: one\n");
}

// Many writes of todos.json at once, from every command that writes it: each lands and
// none undoes another.
TEST_F(Lanes, WritesOfTheTodoStatesNeverInterleave) {
  constexpr int kTodos = 12;
  for (int i = 0; i < kTodos; ++i) {
    ASSERT_TRUE(store::append_ledger_line(
        R"({"id":"t)" + std::to_string(i) +
        R"(","type":"todo","timestamp":"2025-01-01T10:00:00+08:00","project":"app",)"
        R"("agent":"Palimar","summary":"do it"})"));
  }
  std::vector<std::unique_ptr<testing::AnswerBox>> boxes;
  for (int i = 0; i < kTodos; ++i) {
    const std::string id = "t" + std::to_string(i);
    boxes.push_back(std::make_unique<testing::AnswerBox>());
    send("update_todo", R"({"id":")" + id + R"(","status":"doing"})", *boxes.back());
    boxes.push_back(std::make_unique<testing::AnswerBox>());
    send("set_todo_dependencies",
         R"({"todoId":")" + id + R"(","dependsOn":)" + (i == 0 ? "[]" : R"(["t0"])") + "}",
         *boxes.back());
  }
  for (auto& box : boxes) {
    auto a = box->wait();
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->ok) << a->text;
  }
  const work::TodoStates states = work::load_todo_states();
  ASSERT_EQ(states.size(), static_cast<size_t>(kTodos));
  for (int i = 0; i < kTodos; ++i) {
    const auto& s = states.at("t" + std::to_string(i));
    EXPECT_EQ(s.status, "doing") << i;
    EXPECT_EQ(s.depends_on.size(), i == 0 ? 0u : 1u) << i;
  }
}

}  // namespace
}  // namespace palimar::app
