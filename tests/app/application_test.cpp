#include "app/application.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "app/recording_app_handle.h"
#include "support/temp_home.h"

namespace palimar::app {
namespace {

using std::chrono::milliseconds;

// The threads of this process, from the kernel's own count.
int thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

TEST(Application, ShutDownJoinsTheWatchersJobsAndPoolsThatStartUpStarted) {
  testing::TempHome home;
  const int before = thread_count();
  ASSERT_GT(before, 0);
  RecordingAppHandle handle;
  ApplicationOptions options;
  options.jobs = {milliseconds(5), milliseconds(5)};
  options.workspace.pass = milliseconds(5);
  options.start_servers = false;
  Application application(handle, options);
  ASSERT_TRUE(application.errors().empty()) << application.errors().front();
  ASSERT_TRUE(application.start({}));
  // The data-directory watcher, the workspace watcher (on by default) and the three jobs.
  EXPECT_GE(thread_count(), before + 5);
  // The setup step placed the windows through the application's own controller.
  EXPECT_TRUE(handle.recording_window("widget")->state().visible);

  application.shut_down();
  EXPECT_LE(thread_count(), before);
  application.shut_down();  // a second call finds nothing left to stop
  EXPECT_LE(thread_count(), before);
}

}  // namespace
}  // namespace palimar::app
