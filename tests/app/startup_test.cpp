// The setup step's order, and which failures end the start.
#include "app/startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/recording_app_handle.h"
#include "app/windows.h"
#include "store/config.h"
#include "store/paths.h"
#include "support/temp_home.h"

namespace palimar::app {
namespace {

namespace fs = std::filesystem;

class Startup : public ::testing::Test {
 protected:
  // Steps that record their turn; `failing` names the one that fails.
  class Recorded : public StartupSteps {
   public:
    Recorded(Startup& test, std::string failing) : test_(test), failing_(std::move(failing)) {}
    Status create_tray(std::function<void()>, std::function<void()>) override {
      return step("tray");
    }
    Status register_shortcut(std::function<void()>) override { return step("shortcut"); }
    Status start_data_watcher() override { return step("data watcher"); }
    void start_workspace_watcher() override { (void)step("workspace watcher"); }
    void start_gateway() override { (void)step("gateway"); }
    void repair_gateway_takeover() override { (void)step("takeover repair"); }
    void start_companion() override { (void)step("companion"); }
    void start_ssh_relay() override { (void)step("ssh relay"); }
    void start_remote_relay() override { (void)step("remote relay"); }
    void warm_first_snapshot() override { (void)step("snapshot"); }
    void start_background_jobs() override {
      // The windows are placed before the jobs start.
      test_.widget_shown_before_jobs_ = test_.handle_.recording_window("widget")->state().visible;
      (void)step("jobs");
    }

   private:
    Status step(const std::string& name) {
      test_.steps_.push_back(name);
      if (name == failing_) return make_error(name + " failed");
      return {};
    }
    Startup& test_;
    std::string failing_;
  };
  Recorded hooks(const std::string& failing = "") { return Recorded(*this, failing); }
  Status run(Recorded h) { return setup_app(handle_, windows_, h); }

  testing::TempHome home_;
  RecordingAppHandle handle_;
  WindowController windows_{handle_.windows(), handle_.emitter()};
  std::vector<std::string> steps_;
  bool widget_shown_before_jobs_ = false;
};

TEST_F(Startup, StepsRunInTheirOrderAfterTheFoldersAndSettingsAreMade) {
  ASSERT_TRUE(run(hooks()));
  EXPECT_EQ(steps_, (std::vector<std::string>{"tray", "shortcut", "data watcher",
                                              "workspace watcher", "gateway", "takeover repair",
                                              "companion", "remote relay", "snapshot",
                                              "jobs"}));
  for (const fs::path& dir : startup_directories()) EXPECT_TRUE(fs::is_directory(dir)) << dir;
  EXPECT_TRUE(fs::exists(store::config_path()));
  EXPECT_TRUE(widget_shown_before_jobs_);
}

TEST_F(Startup, TheSettingsChooseWhichServersStart) {
  store::Config config = store::default_config();
  fs::create_directories(store::data_dir());
  config.watch_workspace = false;
  config.companion_enabled = false;
  config.relay_enabled = true;
  ASSERT_TRUE(store::save_config(config));
  ASSERT_TRUE(run(hooks()));
  EXPECT_EQ(steps_, (std::vector<std::string>{"tray", "shortcut", "data watcher", "gateway",
                                              "takeover repair", "ssh relay", "snapshot", "jobs"}));
}

// The tray and the data-directory watcher are the start; the shortcut and the servers
// only cost their own feature.
TEST_F(Startup, OnlyTheTrayTheFoldersAndTheDataWatcherStopTheStart) {
  const struct {
    const char* failing;
    bool starts;
    size_t steps_run;
  } cases[] = {
      {"tray", false, 1},
      {"data watcher", false, 3},
      {"shortcut", true, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    steps_.clear();
    Status s = run(hooks(c.failing));
    EXPECT_EQ(s.ok(), c.starts);
    if (!c.starts) {
      EXPECT_EQ(s.error(), std::string(c.failing) + " failed");
    }
    EXPECT_EQ(steps_.size(), c.steps_run);
    EXPECT_EQ(steps_.back(), c.starts ? "jobs" : c.failing);
  }
}

TEST_F(Startup, AFolderThatCannotBeMadeStopsTheStartBeforeTheTray) {
  // The data directory's place is taken by a file.
  palimar::testing::write_text(home_.path() / ".ostrand", "not a folder");
  Status s = run(hooks());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("创建数据目录失败：", 0), 0u) << s.error();
  EXPECT_TRUE(steps_.empty());
}

}  // namespace
}  // namespace palimar::app
