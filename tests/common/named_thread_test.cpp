/*
 * Checks that spawn_named_thread runs its work under the given name, reports an exception that
 * escapes, and runs the closing callback either way. Failures arrive through remember, which the
 * fixture installs before each test and removes afterwards, and are collected in g_recorded. The
 * tests join the thread before they look at its results, so they can read them without the lock.
 */
#include "common/named_thread.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/thread_name.h"

namespace palimar::common {
namespace {

struct Recorded {
  std::string what;
  std::string thread;
};

std::mutex g_mutex;
std::vector<Recorded> g_recorded;

void remember(std::string_view what, std::string_view thread) {
  std::lock_guard lock(g_mutex);
  // The views may point to text that ends with the failing thread, so both are copied into
  // strings.
  g_recorded.push_back({std::string(what), std::string(thread)});
}

class NamedThread : public ::testing::Test {
 protected:
  void SetUp() override {
    g_recorded.clear();
    set_thread_failure_recorder(remember);
  }
  void TearDown() override { set_thread_failure_recorder(nullptr); }
};

TEST_F(NamedThread, TheWorkRunsUnderItsNameAndTheBookkeepingAfterIt) {
  std::string seen;
  bool then_ran = false;
  // The lambdas use locals by reference, so the join has to come before those go out of scope. The
  // second one sets then_ran only if seen is already filled, which proves the order.
  spawn_named_thread(
      "chat-turn", [&] { seen = thread_name(); }, [&] { then_ran = !seen.empty(); })
      .join();
  EXPECT_EQ(seen, "chat-turn");
  EXPECT_TRUE(then_ran);
  EXPECT_TRUE(g_recorded.empty());
}

// A failure that escapes is recorded under the thread's name, the program goes on, and
// what others wait on (a count of running threads) is still done.
TEST_F(NamedThread, AnEscapedFailureIsRecordedAndTheBookkeepingStillRuns) {
  struct Case {
    const char* name;
    std::function<void()> work;
    const char* what;
  };
  // An int has no what(), so the second row expects a fixed text.
  const Case cases[] = {
      {"std exception", [] { throw std::runtime_error("reader broke"); }, "reader broke"},
      {"anything else", [] { throw 42; }, "unknown exception"},
  };
  for (const Case& c : cases) {
    // SetUp runs once per test, not per row, so the earlier row's record is dropped here.
    g_recorded.clear();
    int running = 1;
    spawn_named_thread("resident-reader", c.work, [&] { --running; }).join();
    EXPECT_EQ(running, 0) << c.name;
    ASSERT_EQ(g_recorded.size(), 1u) << c.name;
    EXPECT_EQ(g_recorded[0].what, c.what) << c.name;
    EXPECT_EQ(g_recorded[0].thread, "resident-reader") << c.name;
  }
}

}  // namespace
}  // namespace palimar::common
