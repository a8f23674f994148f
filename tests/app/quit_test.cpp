// Quitting while commands are still at work: the windows go at once, long work is told to
// stop, and the wait for what does not stop is bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/application.h"
#include "app/recording_app_handle.h"
#include "assistant/assistant_fixture.h"
#include "common/json.h"
#include "dispatch_harness.h"
#include "store/ledger.h"
#include "store/project.h"
#include "support/git_repo_fixture.h"
#include "support/temp_home.h"
#include "support/test_http_server.h"

namespace palimar::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

template <class F>
bool eventually(F&& done, std::chrono::milliseconds limit = 20s) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class Quit : public ::testing::Test {
 protected:
  void SetUp() override {
    ApplicationOptions options;
    options.start_servers = false;
    application_ = std::make_unique<Application>(handle_, options);
    ASSERT_TRUE(application_->errors().empty()) << application_->errors().front();
    for (const char* label : {"main", "widget"}) ASSERT_TRUE(window(label)->show());
  }
  void TearDown() override { application_.reset(); }

  RecordingWindow* window(const char* label) { return handle_.recording_window(label); }
  bool shown(const char* label) { return window(label)->state().visible; }
  void send(const std::string& name, std::string_view args, testing::AnswerBox& box) {
    ASSERT_TRUE(application_->dispatcher().dispatch(
        CommandCall{name, *common::parse_json(args), "main", box.channel()}));
  }
  static int answers(testing::AnswerBox& box) {
    std::lock_guard lock(box.mutex);
    return box.count;
  }

  testing::TempHome home_;
  RecordingAppHandle handle_;
  std::unique_ptr<Application> application_;
};

// The assistant's rounds wait on the model for up to a minute each; quitting ends the
// call that waits, so the command answers and everything is joined within the bound.
TEST_F(Quit, AModelCallInFlightIsStoppedAndEverythingJoinedWithinTheBound) {
  std::atomic<int> waiting{0};
  testing::TestHttpServer model([&](const testing::ServedRequest&) {
    testing::ServedAnswer a;
    a.raw = [&](testing::RawConnection& c) {
      ++waiting;
      c.hold(std::chrono::seconds(120));
    };
    return a;
  });
  testing::write_assistant_config(model.origin());
  testing::AnswerBox manage;
  send("assistant_manage",
       R"({"messages":[{"role":"user","content":"整理待办"}],"mode":"execute"})", manage);
  ASSERT_TRUE(eventually([&] { return waiting.load() == 1; }));

  EXPECT_TRUE(application_->shut_down_within(5s)) << "the model call was not stopped";
  EXPECT_FALSE(shown("main"));
  EXPECT_FALSE(shown("widget"));
  ASSERT_EQ(answers(manage), 1) << "the command was still running after shut-down";
  EXPECT_FALSE(manage.answer->ok);
  EXPECT_EQ(waiting.load(), 1) << "a stopped round asked the model again";
}

// A commit held by the repository's own hook does not look at our stop request (we do not
// kill a user's hook half-way). Quitting hides the windows before it waits, gives up
// after the bound, and the work still held is finished when the application goes.
TEST_F(Quit, WorkThatDoesNotStopHoldsTheQuitOnlyForTheBound) {
  const fs::path repo = home_.path() / "code/app";
  palimar::testing::make_git_repo(repo);
  palimar::testing::git_in(repo, {"config", "user.name", "Test"});
  palimar::testing::git_in(repo, {"config", "user.email", "test@example.invalid"});
  fs::create_directories(home_.data_dir() / "proposals");
  ASSERT_TRUE(store::save_projects({store::Project{
      .id = "p-app", .name = "app", .path = repo.string(), .added_at = "2025-01-01T00:00:00Z"}}));
  const fs::path started = home_.path() / "hook-started";
  const fs::path release = home_.path() / "hook-release";
  palimar::testing::write_text(repo / ".git/hooks/pre-commit",
                               "#!/bin/sh\ntouch '" + started.string() + "'\ni=0\nwhile [ ! -e '" +
                                   release.string() +
                                   "' ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n");
  fs::permissions(repo / ".git/hooks/pre-commit", fs::perms(0755));
  palimar::testing::write_text(repo / "one.txt", "one\n");
  ASSERT_TRUE(store::append_ledger_line(
      R"({"id":"p1","type":"commit_proposal","timestamp":"2025-01-01T10:00:00+08:00",)"
      R"("project":"app","agent":"codex","summary":"s","message":"feat: one",)"
      R"("filesTouched":["one.txt"],"changeScale":{"lines":1,"files":1}})"));
  testing::AnswerBox commit;
  send("decide_proposal", R"({"proposalId":"prop-p1","action":"approve"})", commit);
  ASSERT_TRUE(eventually([&] { return fs::exists(started); }));

  const auto asked = Clock::now();
  EXPECT_FALSE(application_->shut_down_within(1s));
  const auto took = Clock::now() - asked;
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 10s) << "the quit waited for the hook";
  EXPECT_FALSE(shown("main"));
  EXPECT_FALSE(shown("widget"));
  EXPECT_EQ(answers(commit), 0) << "the hook was not holding the commit";

  // The desktop ends the process here. Whoever keeps the application instead waits for
  // the held work when it goes, and that work still ends as it would have.
  palimar::testing::write_text(release, "");
  application_.reset();
  ASSERT_EQ(answers(commit), 1);
  EXPECT_TRUE(commit.answer->ok) << commit.answer->text;
  EXPECT_EQ(palimar::testing::git_in(repo, {"log", "--format=%s", "-1"}), "feat: one\n");
}

}  // namespace
}  // namespace palimar::app
