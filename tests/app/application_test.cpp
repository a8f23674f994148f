#include "app/application.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "agents/agent_detection.h"
#include "app/recording_app_handle.h"
#include "app/run_reports.h"
#include "app/subsystems.h"
#include "chat/chat_fixture.h"
#include "chat/chat_state.h"
#include "net/http_server.h"
#include "platform/file_watcher.h"
#include "store/config.h"
#include "store/paths.h"
#include "store/project_hooks.h"
#include "store/project_registry.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "work/dispatch.h"
#include "work/run_watchers.h"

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

// With every descriptor in use no inotify instance can be made: the start fails with the
// watcher's own text, which the caller records as the reason the program did not start.
TEST(Application, ADataWatcherThatCannotBeMadeFailsTheStartWithItsText) {
  testing::TempHome home;
  RecordingAppHandle handle;
  ApplicationOptions options;
  options.start_servers = false;
  Application application(handle, options);
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  // The lowest free descriptor: below it every one is taken, so a limit there leaves none.
  const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowest, 0);
  ::close(lowest);
  rlimit none = before;
  none.rlim_cur = static_cast<rlim_t>(lowest);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  const Status started = application.start({});
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "启动文件监听失败：Too many open files");
  application.shut_down();
}

// Chat turns report to the handle: the application's own chat tables list the run on the
// dashboard, and quitting ends it through them.
TEST(Application, ShutDownEndsTheRunsOfItsChatState) {
  namespace fs = std::filesystem;
  testing::TempHome home;
  testing::ScopedEnv env;
  const fs::path bin = home.path() / "bin";
  fs::create_directories(bin);
  fs::create_symlink(testing::fake_agent_binary(), bin / "codex");
  std::ofstream(home.path() / "scenario.txt") << "sleep 60000\n";
  env.set("PATH", bin.string() + ":/usr/bin:/bin");
  env.set("FAKE_AGENT_SCENARIO", (home.path() / "scenario.txt").string());
  env.set("FAKE_AGENT_RECORD", (home.path() / "record.json").string());
  RecordingAppHandle handle;
  ApplicationOptions options;
  options.start_servers = false;
  Application application(handle, options);
  chat::ChatTimings t = application.chat().timings();
  t.offer_resident = false;
  application.chat().set_timings(t);

  auto run = chat::start_chat_run(application.chat(), &handle, "codex", "S", home.path().string(),
                                  "hi", false, false);
  ASSERT_TRUE(run.ok()) << run.error();
  OrderedJson rows;
  for (int i = 0; i < 500 && rows.empty(); ++i) {
    std::this_thread::sleep_for(milliseconds(10));
    rows = application.services()->chat_runs();
  }
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["runId"], *run);

  application.shut_down();
  EXPECT_TRUE(chat::wait_for_chat_turns(application.chat(), milliseconds(0)));
  EXPECT_TRUE(application.services()->chat_runs().empty());
  EXPECT_FALSE(chat::is_session_busy(application.chat(), "codex", "S"));
  bool done = false;
  for (const auto& e : handle.events())
    done = done ||
           (e.name == "session-chat" && e.payload["runId"] == *run && e.payload["kind"] == "done");
  EXPECT_TRUE(done);
}

// A todo run is watched for hours; quitting must not leave its watchers behind to report
// into a handle that is gone.
TEST(Application, ShutDownJoinsTheTodoRunWatchers) {
  testing::TempHome home;
  RecordingAppHandle handle;
  ApplicationOptions options;
  options.start_servers = false;
  Application application(handle, options);
  const int before = thread_count();
  work::DispatchOutcome outcome;
  outcome.project_name = "app";
  outcome.project_path = home.path().string();
  outcome.exit_file = (home.path() / "todo-w.exit").string();
  application.todo_runs().start_watchers("w", outcome, reports_to(handle));
  EXPECT_EQ(application.todo_runs().watcher_threads().running(), 2u);
  EXPECT_EQ(thread_count(), before + 2);

  application.shut_down();
  EXPECT_EQ(application.todo_runs().watcher_threads().running(), 0u);
  EXPECT_LE(thread_count(), before);
}

// A launched agent is given the addresses of the gateway this application runs, and none
// while it is stopped.
TEST(Application, LaunchesGetTheAddressesOfItsOwnRunningGateway) {
  testing::TempHome home;
  RecordingAppHandle handle;
  ApplicationOptions options;
  options.start_servers = false;
  Application application(handle, options);
  home.data_dir();  // made on first use
  const std::filesystem::path project = home.path() / "app";
  std::filesystem::create_directories(project);
  auto registered = store::register_project(store::QuietProjectHooks(), project.string());
  ASSERT_TRUE(registered) << registered.error();
  work::DispatchHost& hooks = application.launches();
  EXPECT_FALSE(hooks.gateway_urls(registered->name));

  // A port that was free a moment ago: the gateway binds the port it is given.
  const uint16_t free_port = net::HttpServer::listen(0).value()->port();
  auto port = application.gateway().start(free_port);
  ASSERT_TRUE(port) << port.error();
  const auto urls = hooks.gateway_urls(registered->name);
  ASSERT_TRUE(urls);
  EXPECT_TRUE(urls->openai_base.starts_with("http://127.0.0.1:" + std::to_string(*port) + "/p/"))
      << urls->openai_base;
  application.gateway().stop();
  EXPECT_FALSE(hooks.gateway_urls(registered->name));
}

// Every write in the data directory reaches the pages as "ledger-changed", and each one
// makes both windows load their whole snapshot again. A start on a profile that has started
// before writes only the gateway's fresh token there (the phone server's port and reach,
// and the agents' context, are as they were): one change, told once.
TEST(Application, AnEverydayStartReportsOneChangeInTheDataDirectory) {
  testing::TempHome home;
  home.data_dir();
  store::Config config = store::default_config();
  // Below the kernel's range for outgoing connections, so that no other program's
  // connection takes the phone server's port between the two starts (it would move and
  // rightly write its new port).
  auto free_fixed_port = [] {
    std::mt19937 pick(std::random_device{}());
    for (int i = 0; i < 200; ++i) {
      const auto port = static_cast<uint16_t>(20000 + pick() % 12000);
      if (net::HttpServer::listen(port)) return port;
    }
    ADD_FAILURE() << "no free port";
    return uint16_t{0};
  };
  config.gateway_port = free_fixed_port();
  config.companion_port = free_fixed_port();
  config.companion_lan = false;
  ASSERT_TRUE(store::save_config(config));
  // With agents installed, as on a user's machine: the context the start renders for
  // them is already on disk from the first start.
  testing::ScopedEnv env;
  const std::filesystem::path bin = home.path() / "bin";
  std::filesystem::create_directories(bin);
  for (const char* agent : {"codex", "claude", "opencode"})
    std::filesystem::create_symlink(testing::fake_agent_binary(), bin / agent);
  env.set("PATH", bin.string() + ":/usr/bin:/bin");
  agents::invalidate_agent_detection();
  auto start_and_quit = [](RecordingAppHandle& handle) {
    Application application(handle);
    ASSERT_TRUE(application.errors().empty()) << application.errors().front();
    ASSERT_TRUE(application.start({}));
    // Past the watcher's 200 ms window, so a change it held back would have been told.
    std::this_thread::sleep_for(milliseconds(800));
    application.shut_down();
  };
  RecordingAppHandle first;
  start_and_quit(first);
  // What changed, to say so when more than the token did.
  std::mutex seen_mutex;
  std::string seen;
  auto watcher = platform::FileWatcher::create([&](const platform::WatchEvent& e) {
    std::lock_guard lock(seen_mutex);
    seen += " " + e.path.string();
  });
  ASSERT_TRUE(watcher);
  ASSERT_TRUE((*watcher)->watch_recursive(store::data_dir()));
  RecordingAppHandle again;
  start_and_quit(again);
  int changes = 0;
  for (const auto& e : again.events())
    if (e.name == "ledger-changed" && e.payload.is_string()) ++changes;
  std::lock_guard lock(seen_mutex);
  EXPECT_EQ(changes, 1) << "changed:" << seen;
  // Later tests detect the agents of their own PATH.
  agents::invalidate_agent_detection();
}

}  // namespace
}  // namespace palimar::app
