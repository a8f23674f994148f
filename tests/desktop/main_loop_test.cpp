// Work posted for the toolkit's thread runs there and only there: from another thread it
// waits for the main loop, also while no loop is running (the start, the quit), where
// GLib's own invoke would have run it on the worker.
#include "desktop/main_loop.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace palimar::desktop {
namespace {

void run_pending() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(RunOnMain, RunsOnlyOnTheToolkitsThread) {
  const auto here = std::this_thread::get_id();

  // On the toolkit's own thread it runs at once, before any loop.
  bool at_once = false;
  run_on_main([&] { at_once = true; });
  EXPECT_TRUE(at_once);

  // From a worker, with no loop running: not on the worker, not yet.
  std::atomic<bool> ran{false};
  std::thread::id ran_on;
  std::thread worker([&] {
    run_on_main([&] {
      ran_on = std::this_thread::get_id();
      ran = true;
    });
  });
  worker.join();
  EXPECT_FALSE(ran) << "ran on the worker while no loop was running";
  run_pending();
  EXPECT_TRUE(ran);
  EXPECT_EQ(ran_on, here);

  // From a worker while the loop runs here: in the loop, in the order asked.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::vector<int> order;
  std::thread::id last_on;
  std::thread sender([&] {
    for (int i = 0; i < 3; ++i) run_on_main([&order, i] { order.push_back(i); });
    run_on_main([&] {
      last_on = std::this_thread::get_id();
      g_main_loop_quit(loop);
    });
  });
  g_main_loop_run(loop);
  sender.join();
  g_main_loop_unref(loop);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(last_on, here);
}

}  // namespace
}  // namespace palimar::desktop
