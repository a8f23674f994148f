// The one worker that changes instruction files: jobs never overlap, refresh requests
// coalesce, and it stops and joins cleanly.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "inject/contract_ops.h"
#include "inject/contract_writer.h"
#include "inject_fixture.h"

namespace palimar::inject::testing {

namespace {

// A door a job waits at until the test opens it; `entered` tells the test the job is there.
class Gate {
 public:
  void wait_here() {
    std::unique_lock lock(mutex_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
  }
  void wait_entered() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return entered_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool entered_ = false;
  bool open_ = false;
};

void wait_queued(const ContractWriter& writer, size_t n, const std::atomic<bool>& done) {
  while (writer.queued() < n && !done) std::this_thread::yield();
}

}  // namespace

TEST(ContractWriter, RefreshRequestsCoalesceBehindTheRunningJob) {
  ContractWriter writer;
  Gate gate;
  std::atomic<int> refreshes{0};
  std::atomic<bool> never{false};
  writer.request_refresh([&] {
    ++refreshes;
    gate.wait_here();
  });
  gate.wait_entered();
  for (int i = 0; i < 5; ++i) writer.request_refresh([&] { ++refreshes; });
  EXPECT_EQ(writer.queued(), 1u);
  std::atomic<bool> answered{false};
  std::thread caller([&] {
    EXPECT_EQ(writer.run([] { return 7; }), 7);
    answered = true;
  });
  wait_queued(writer, 2, never);
  // A refresh asked for after the caller's job is a new one: the caller changed files.
  writer.request_refresh([&] { ++refreshes; });
  EXPECT_EQ(writer.queued(), 2u);
  EXPECT_FALSE(answered);
  gate.open();
  caller.join();
  writer.wait_idle();
  EXPECT_EQ(refreshes, 2);
}

TEST(ContractWriter, StopFinishesCallersDropsRefreshesAndJoins) {
  ContractWriter writer;
  std::atomic<std::thread::id> worker_id{};
  std::atomic<int> failures{0};
  writer.start([&](const std::string& what) {
    EXPECT_EQ(what, "boom");
    ++failures;
  });
  // A refresh that throws is reported and the writer goes on.
  writer.request_refresh([] { throw std::runtime_error("boom"); });
  EXPECT_THROW(writer.run([]() -> int { throw std::runtime_error("mine"); }), std::runtime_error);
  EXPECT_EQ(failures, 1);

  Gate gate;
  writer.request_refresh([&] {
    worker_id = std::this_thread::get_id();
    gate.wait_here();
  });
  gate.wait_entered();
  std::atomic<bool> refreshed{false};
  writer.request_refresh([&] { refreshed = true; });
  std::atomic<bool> answered{false};
  std::thread caller([&] {
    writer.run([&] { EXPECT_EQ(std::this_thread::get_id(), worker_id.load()); });
    answered = true;
  });
  std::atomic<bool> never{false};
  wait_queued(writer, 2, never);
  std::thread stopper([&] { writer.stop(); });
  while (writer.queued() != 1) std::this_thread::yield();  // stop() took the refresh out
  gate.open();
  stopper.join();
  caller.join();
  EXPECT_TRUE(answered);
  EXPECT_FALSE(refreshed);

  // Stopped: jobs run on the caller, refresh requests are dropped.
  writer.run([] { EXPECT_TRUE(true); });
  std::thread::id ran_on;
  writer.run([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  writer.request_refresh([&] { refreshed = true; });
  writer.wait_idle();
  EXPECT_FALSE(refreshed);

  writer.start();
  writer.request_refresh([&] { refreshed = true; });
  writer.wait_idle();
  EXPECT_TRUE(refreshed);
  writer.stop();
}

// A contract injection asked for while a refresh of every project runs waits for it,
// instead of reading and writing the same files at the same time.
TEST_F(InjectTest, InjectionWaitsForTheRunningRefresh) {
  auto gate = std::make_shared<Gate>();
  auto armed = std::make_shared<std::atomic<bool>>(true);
  host_->before_load = [gate, armed] {
    if (armed->exchange(false)) gate->wait_here();
  };
  projects_->front().agents = {"codex"};
  write(project_dir_ / "AGENTS.md", "Intro\n");

  start_contract_refresh(writer_);
  gate->wait_entered();
  std::atomic<bool> done{false};
  Result<std::vector<InjectionRecord>> result = make_error("not run");
  std::thread editor([&] {
    result = inject_project_contracts(writer_, project(), {"codex"}, false);
    done = true;
  });
  wait_queued(writer_, 1, done);
  EXPECT_FALSE(done) << "the injection ran while the refresh was still at work";
  for (int i = 0; i < 3; ++i) start_contract_refresh(writer_);
  EXPECT_EQ(writer_.queued(), 2u);
  gate->open();
  editor.join();
  wait_for_contract_refreshes(writer_);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ((*result)[0].action, "appended");
  EXPECT_TRUE(read(project_dir_ / "AGENTS.md").starts_with("Intro\n\n<!-- ostrand:contract v5"));
}

}  // namespace palimar::inject::testing
