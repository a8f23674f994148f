// What the services link of injection queues on the writer they were built with, so the
// snapshot's, the jobs' and the assistant's re-renders wait their turn behind every other
// write of an instruction file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/subsystems.h"
#include "inject/global_persona.h"
#include "support/temp_home.h"

namespace palimar::app {
namespace {

namespace fs = std::filesystem;

// Holds the writer's thread inside one job until opened.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;

  void hold() {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [this] { return open; });
  }
  void wait_entered() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return entered; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

void wait_for_queue(const inject::ContractWriter& writer, size_t n) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (writer.queued() < n && std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

TEST(InjectLinks, ReRendersWaitTheirTurnOnTheServicesWriter) {
  testing::TempHome home;
  inject::ContractWriter writer;
  const Subsystems n(writer);

  struct Case {
    const char* what;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"one agent", [&] { n.resync_agent_context("codex"); }},
      {"every agent of a pool", [&] { n.resync_pool_agents("no-such-pool"); }},
      {"the start-up render", [&] { n.sync_agent_context({}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Gate gate;
    std::thread holder([&] { writer.run([&] { gate.hold(); }); });
    gate.wait_entered();
    std::atomic<bool> done{false};
    std::thread caller([&] {
      c.call();
      done = true;
    });
    wait_for_queue(writer, 1);
    EXPECT_EQ(writer.queued(), 1u);
    EXPECT_FALSE(done) << "the render ran beside the writer's job";
    gate.release();
    holder.join();
    caller.join();
    EXPECT_TRUE(done);
  }
  // The render itself went through: the agent's context file is there.
  EXPECT_TRUE(fs::exists(inject::agent_context_file_path("codex")));
  writer.stop();
}

}  // namespace
}  // namespace palimar::app
