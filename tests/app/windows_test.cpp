/*
 * Drives the window layout rules and WindowController against in-memory windows, with no desktop.
 * FakeWindows hands out two FakeWindow objects that append their window-changing calls to one
 * shared log, so a test can compare the exact order of calls; Events does the same for emitted
 * events. The plain fake runs a posted closure at once, on the thread that posts it. QueuedWindows
 * holds closures until the test runs them and ManualPacer holds the tracker thread between checks,
 * which together make the hover tracker's timing repeatable. The fakes must outlive the
 * controller, whose tracker thread uses them until it is joined.
 */
#include "app/windows.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <sstream>
#include <stop_token>
#include <thread>

#include "app/window_layout.h"
#include "store/config.h"
#include "support/temp_home.h"

namespace palimar::app {
namespace {
using palimar::testing::TempHome;

// The expected sizes fit 92% of the width and 82% of the height in logical pixels, held within 980
// to 1500 and 520 to 920. At scale 1.5, 1920x1080 is 1280x720 logical, which gives 1177.6 by
// 590.4. The 1024x600 row expects the same size at scale 0.5 as at 1, so a scale below 1 must not
// enlarge the logical screen.
TEST(WindowLayout, MainWindowSizeRule) {
  struct Case {
    uint32_t w, h;
    double scale;
    double ew, eh;
  };
  const Case cases[] = {
      {1920, 1080, 1.0, 1500, 885.6}, {1920, 1080, 1.5, 1177.6, 590.4}, {1024, 600, 1.0, 980, 520},
      {1024, 600, 0.5, 980, 520},     {3840, 2160, 1.0, 1500, 920},
  };
  for (const auto& c : cases) {
    const LogicalSize s = main_window_size({c.w, c.h}, c.scale);
    EXPECT_NEAR(s.width, c.ew, 1e-9) << c.w << "x" << c.h << "@" << c.scale;
    EXPECT_NEAR(s.height, c.eh, 1e-9) << c.w << "x" << c.h << "@" << c.scale;
  }
}

TEST(WindowLayout, WidgetStripPlacementAndHoverBand) {
  const Monitor left{{-1920, 0}, {1920, 1080}, 1.5};
  // The strip's 200 logical pixels are 300 physical ones at scale 1.5, and it is centred on its
  // own monitor: -1920 + (1920 - 300) / 2 = -1110. The negative origin catches a rule that assumes
  // the desktop starts at 0.
  const PhysicalPosition p = widget_position(left, 200);
  EXPECT_EQ(p.x, -1110);
  EXPECT_EQ(p.y, 0);
  // Expanded pinned widget at scale 1: 60 px below the top passes through, 40 px catches.
  const PhysicalPosition origin{100, 0};
  const PhysicalSize size{340, 400};
  EXPECT_FALSE(widget_hover_hit({150, 60}, origin, size, 56));
  EXPECT_TRUE(widget_hover_hit({150, 40}, origin, size, 56));
  // x 99 is one pixel left of the widget's edge at 100, so it misses although y lies inside the
  // band.
  EXPECT_FALSE(widget_hover_hit({99, 10}, origin, size, 56));
  // The far edges still count as hits: 440 is 100 + 340, and 56 is the band's own height.
  EXPECT_TRUE(widget_hover_hit({440, 56}, origin, size, 56));
}

class FakeWindow : public Window {
 public:
  explicit FakeWindow(std::vector<std::string>& log, std::mutex& mu) : log_(log), mu_(mu) {}
  Status show() override { return rec("show"); }
  Status hide() override { return rec("hide"); }
  Status unminimize() override { return rec("unminimize"); }
  Status focus() override { return rec("focus"); }
  Status set_always_on_top(bool on) override {
    return rec(std::string("on_top ") + (on ? "1" : "0"));
  }
  Status set_ignore_cursor_events(bool v) override {
    // The request is stored before the failure check, so `ignoring` holds the last value asked for
    // even when the call answers an error. A failed call adds nothing to the log.
    ignoring = v;
    if (fail_ignore) return make_error("denied");
    return rec(std::string("ignore ") + (v ? "1" : "0"));
  }
  Status set_size(double w, double h) override {
    std::ostringstream s;
    s << "size " << w << "x" << h;
    return rec(s.str());
  }
  Status set_position(PhysicalPosition p) override {
    return rec("pos " + std::to_string(p.x) + "," + std::to_string(p.y));
  }
  // The fixed scale, rectangle and monitor explain the positions the tests expect: a strip 200
  // wide on a screen 1920 wide starts at (1920 - 200) / 2 = 860.
  Result<double> scale_factor() override { return 1.0; }
  Result<PhysicalPosition> outer_position() override { return PhysicalPosition{0, 0}; }
  Result<PhysicalSize> outer_size() override { return PhysicalSize{340, 400}; }
  Result<std::optional<Monitor>> current_monitor() override {
    return std::optional<Monitor>(Monitor{{0, 0}, {1920, 1080}, 1.0});
  }
  Result<std::optional<Monitor>> primary_monitor() override { return std::optional<Monitor>(); }
  Result<CursorPosition> cursor_position() override { return cursor; }
  Status set_title_bar_colors(uint32_t caption, uint32_t, uint32_t, bool dark) override {
    return rec("theme " + std::to_string(caption) + (dark ? " dark" : " light"));
  }

  // Atomic because a check that FakeWindows::post runs directly sets it on the tracker's thread,
  // not the test's.
  std::atomic<bool> ignoring{false};
  bool fail_ignore = false;
  CursorPosition cursor{50, 20};

 private:
  Status rec(std::string s) {
    std::lock_guard lock(mu_);
    log_.push_back(std::move(s));
    return {};
  }
  std::vector<std::string>& log_;
  std::mutex& mu_;
};

class FakeWindows : public WindowSystem {
 public:
  Window* window(std::string_view label) override {
    if (label == "main" && has_main) return &main;
    if (label == "widget" && has_widget) return &widget;
    return nullptr;
  }
  // The closure runs while post_mu is held, which keeps closures from different threads apart. A
  // closure run here must not post again, since the mutex is not recursive.
  void post(std::function<void()> fn) override {
    std::lock_guard lock(post_mu);
    fn();
  }
  void quit(int code) override { quit_code = code; }
  // Empties the log as it answers, so each comparison covers just the calls made since the
  // previous take.
  std::vector<std::string> take() {
    std::lock_guard lock(mu);
    return std::exchange(log, {});
  }

  std::mutex mu, post_mu;
  // The log and its mutex are declared before the two windows, which are built with references to
  // them.
  std::vector<std::string> log;
  FakeWindow main{log, mu};
  FakeWindow widget{log, mu};
  bool has_main = true;
  bool has_widget = true;
  // -1 stands for no quit yet, so it cannot be mistaken for the exit code 0 the quit test expects.
  int quit_code = -1;
};

struct Events {
  std::mutex mu;
  std::vector<std::string> seen;
  // The emitter captures `this`, so the Events object must outlive each controller that was given
  // it. The payload is recorded as JSON text, so an event without data reads "widget-shown null".
  EventEmitter emitter() {
    return [this](std::string_view name, const Json& payload) {
      std::lock_guard lock(mu);
      seen.push_back(std::string(name) + " " + payload.dump());
    };
  }
};

TEST(WindowController, MissingWidgetAnswersItsMessage) {
  FakeWindows windows;
  windows.has_widget = false;
  Events events;
  WindowController c(windows, events.emitter());
  for (const Status& s :
       {c.set_widget_visible(true), c.set_widget_pinned(true), c.set_widget_expanded(true),
        c.set_widget_height(300), c.set_widget_click_through(true)}) {
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "桌面组件窗口未初始化");
  }
  // Unlike the widget commands above, show_main treats a missing window as success with nothing to
  // show.
  windows.has_main = false;
  EXPECT_TRUE(c.show_main());
}

TEST(WindowController, ExpandedHeightIsClampedAndRemembered) {
  FakeWindows windows;
  Events events;
  WindowController c(windows, events.emitter());
  ASSERT_TRUE(c.set_widget_expanded(true));
  EXPECT_EQ(windows.take()[0], "size 340x360");
  // 100 and 900 lie outside the allowed heights and are moved to the nearest limit, 220 and 720.
  ASSERT_TRUE(c.set_widget_height(100));
  EXPECT_EQ(windows.take()[0], "size 340x220");
  ASSERT_TRUE(c.set_widget_height(900));
  EXPECT_EQ(windows.take()[0], "size 340x720");
  // The window is sized to 500.7 as asked, but the remembered height drops the fraction, so the
  // next expansion asks for 500.
  ASSERT_TRUE(c.set_widget_height(500.7));
  EXPECT_EQ(windows.take()[0], "size 340x500.7");
  EXPECT_EQ(c.widget_expanded_height(), 500u);
  ASSERT_TRUE(c.set_widget_expanded(true));
  EXPECT_EQ(windows.take()[0], "size 340x500");
  ASSERT_TRUE(c.set_widget_expanded(false));
  // Collapsing also moves the widget, because the narrower strip has to be centred again.
  EXPECT_EQ(windows.take(), (std::vector<std::string>{"size 200x10", "pos 860,0"}));
}

TEST(WindowController, ShowWidgetPlacesStripThenAnnounces) {
  FakeWindows windows;
  Events events;
  WindowController c(windows, events.emitter());
  ASSERT_TRUE(c.set_widget_visible(true));
  // The strip is sized and placed before "show", so it does not appear at an old place first.
  // "ignore 0" is there because an unpinned widget must take clicks.
  EXPECT_EQ(windows.take(), (std::vector<std::string>{"ignore 0", "size 200x10", "pos 860,0",
                                                      "show", "on_top 1", "focus"}));
  EXPECT_EQ(events.seen, std::vector<std::string>{"widget-shown null"});
}

// The window thread as the tests drive it: posted closures wait in a queue until the test,
// standing for that thread, runs them.
class QueuedWindows : public FakeWindows {
 public:
  void post(std::function<void()> fn) override {
    std::lock_guard lock(queue_mu_);
    queue_.push_back(std::move(fn));
    ++posted_;
    queue_cv_.notify_all();
  }
  // Waits (bounded) until `count` closures were posted in all.
  bool wait_posted(int count) {
    // posted_ counts closures over the object's whole life and running them does not lower it, so
    // callers pass running totals (1, then 2, then 3) and not the queue's length.
    std::unique_lock lock(queue_mu_);
    return queue_cv_.wait_for(lock, std::chrono::seconds(10), [&] { return posted_ >= count; });
  }
  int posted() {
    std::lock_guard lock(queue_mu_);
    return posted_;
  }
  void run_posted() {
    std::vector<std::function<void()>> ready;
    {
      // The queue is swapped out under the lock and run without it, so a closure may post again
      // without blocking. What it posts waits for the next run_posted.
      std::lock_guard lock(queue_mu_);
      ready.swap(queue_);
    }
    for (auto& fn : ready) fn();
  }

 private:
  std::mutex queue_mu_;
  std::condition_variable queue_cv_;
  std::vector<std::function<void()>> queue_;
  int posted_ = 0;
};

// A hover period that passes only when the test says so.
class ManualPacer {
 public:
  HoverPacer pacer() {
    return [this](std::stop_token stop) {
      std::unique_lock lock(mu_);
      ++waiting_;
      // The wait answers whether a tick is there, so false means a stop was requested with no tick
      // pending. Ticks are counted, so one given before the tracker starts to wait is not lost,
      // and each lets one wait through.
      const bool ticked = cv_.wait(lock, stop, [&] { return ticks_ > 0; });
      --waiting_;
      if (!ticked) {
        ++stops_seen_;
        return false;
      }
      --ticks_;
      return true;
    };
  }
  void tick() {
    std::lock_guard lock(mu_);
    ++ticks_;
    cv_.notify_all();
  }
  int waiting() {
    std::lock_guard lock(mu_);
    return waiting_;
  }
  int stops_seen() {
    std::lock_guard lock(mu_);
    return stops_seen_;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  int ticks_ = 0;
  int waiting_ = 0;
  int stops_seen_ = 0;
};

constexpr CursorPosition kInBand{50, 20};
constexpr CursorPosition kBelowBand{50, 300};

class WidgetPinTracker : public ::testing::Test {
 protected:
  // Runs the checks posted so far with the cursor at `at`, as the window thread would;
  // answers whether the widget then lets clicks through.
  bool checks_with_cursor(CursorPosition at, int posted_in_all) {
    EXPECT_TRUE(windows.wait_posted(posted_in_all));
    // The cursor is a plain field. It can be set here because the queued checks that read it run
    // on this same thread, in run_posted.
    windows.widget.cursor = at;
    windows.run_posted();
    return windows.widget.ignoring.load();
  }
  // The same after one more hover period.
  bool next_period_with_cursor(CursorPosition at, int posted_in_all) {
    pacer.tick();
    return checks_with_cursor(at, posted_in_all);
  }

  // The controller is declared last, so it is destroyed first and joins its tracker while the
  // windows, the pacer and the events still exist.
  QueuedWindows windows;
  ManualPacer pacer;
  Events events;
  WindowController c{windows, events.emitter(), pacer.pacer()};
};

TEST_F(WidgetPinTracker, PinningTwiceRunsOneTrackerThatFollowsTheHoverBand) {
  ASSERT_TRUE(c.set_widget_pinned(true));
  ASSERT_TRUE(c.set_widget_pinned(true));
  EXPECT_TRUE(c.tracker_running());
  // Pinning itself turns click-through on, before a check has run; the first check then turns it
  // off again if the cursor is in the band.
  EXPECT_TRUE(windows.widget.ignoring.load());
  // Each period posts one check to the window thread, where it reads and sets the widget.
  EXPECT_FALSE(checks_with_cursor(kInBand, 1));
  EXPECT_TRUE(next_period_with_cursor(kBelowBand, 2));
  EXPECT_FALSE(next_period_with_cursor(kInBand, 3));
  EXPECT_EQ(windows.posted(), 3);  // one tracker: one check per period
  EXPECT_EQ(events.seen,
            (std::vector<std::string>{"widget-pin-changed true", "widget-pin-changed true"}));
}

TEST_F(WidgetPinTracker, UnpinOnTheWindowThreadJoinsTheTrackerAndStaleChecksDoNothing) {
  ASSERT_TRUE(c.set_widget_pinned(true));
  ASSERT_TRUE(windows.wait_posted(1));
  // The shortcut arrives on the window thread, with the tracker's check still queued there.
  c.on_widget_pin_shortcut();
  EXPECT_FALSE(c.widget_pinned());
  // The tracker had to end while its check was still queued. This thread plays the window thread,
  // so a join that waited for the queue to run would hang here.
  EXPECT_FALSE(c.tracker_running());
  EXPECT_EQ(pacer.stops_seen(), 1);
  EXPECT_FALSE(windows.widget.ignoring.load());
  // The stale check must not make the widget click-through again.
  EXPECT_FALSE(checks_with_cursor(kBelowBand, 1));
  EXPECT_EQ(events.seen,
            (std::vector<std::string>{"widget-pin-changed true", "widget-pin-changed false"}));
}

// Two trackers post one first check each, which makes 2 before a tick is given, then 3 and 4 from
// the second tracker alone. The first tracker's leftover check runs in the same batch and must not
// disturb the result.
TEST_F(WidgetPinTracker, PinUnpinPinWithoutTheLoopRunningLeavesATracker) {
  ASSERT_TRUE(c.set_widget_pinned(true));
  ASSERT_TRUE(c.set_widget_pinned(false));
  ASSERT_TRUE(c.set_widget_pinned(true));
  EXPECT_TRUE(c.tracker_running());
  // Each tracker posts its first check at once; the first one stopped after that.
  EXPECT_FALSE(checks_with_cursor(kInBand, 2));
  EXPECT_TRUE(next_period_with_cursor(kBelowBand, 3));
  EXPECT_FALSE(next_period_with_cursor(kInBand, 4));
  EXPECT_TRUE(c.widget_pinned());
  EXPECT_EQ(windows.posted(), 4);
}

TEST(WidgetPinTrackerLifetime, DestroyingThePinnedControllerOnTheWindowThreadJoinsItsTracker) {
  QueuedWindows windows;
  ManualPacer pacer;
  Events events;
  {
    WindowController c(windows, events.emitter(), pacer.pacer());
    ASSERT_TRUE(c.set_widget_pinned(true));
    ASSERT_TRUE(windows.wait_posted(1));
    // The loop does not run while the controller goes: nothing may wait for it.
  }
  EXPECT_EQ(pacer.stops_seen(), 1);
  EXPECT_EQ(pacer.waiting(), 0);
  const int posted = windows.posted();
  windows.widget.cursor = kBelowBand;
  // Pinning had set this to true. It is cleared by hand, with the cursor below the band, so that a
  // true afterwards could come only from a leftover check that still acts.
  windows.widget.ignoring = false;
  windows.run_posted();  // checks left in the queue outlive the controller harmlessly
  EXPECT_FALSE(windows.widget.ignoring.load());
  EXPECT_EQ(windows.posted(), posted);
}

TEST(WidgetPinTrackerLifetime, PeriodPacerWaitsAPeriodAndStopsAtOnce) {
  const HoverPacer pace = hover_period_pacer(std::chrono::milliseconds(1));
  std::stop_source running;
  EXPECT_TRUE(pace(running.get_token()));
  // A stop requested while it waits ends the wait long before a ten-minute period.
  const HoverPacer slow = hover_period_pacer(std::chrono::minutes(10));
  std::stop_source stopping;
  // The answer is false whether the stop comes before the wait or during it. The thread is
  // declared after the stop source it uses, so it is joined before that source goes away.
  std::jthread stopper([&] { stopping.request_stop(); });
  EXPECT_FALSE(slow(stopping.get_token()));
}

TEST(WindowController, ClickThroughFailureChangesNothing) {
  FakeWindows windows;
  Events events;
  WindowController c(windows, events.emitter());
  windows.widget.fail_ignore = true;
  EXPECT_FALSE(c.set_widget_click_through(true));
  EXPECT_FALSE(c.widget_pinned());
  EXPECT_TRUE(events.seen.empty());
  windows.widget.fail_ignore = false;
  ASSERT_TRUE(c.set_widget_click_through(true));
  EXPECT_TRUE(c.widget_pinned());
  // Click-through set directly counts as pinned but starts no tracker, so hovering does not bring
  // the clicks back.
  EXPECT_FALSE(c.tracker_running());
}

TEST(WindowController, MiniIsSavedAndAnnounced) {
  TempHome home;
  home.data_dir();
  FakeWindows windows;
  Events events;
  WindowController c(windows, events.emitter());
  ASSERT_TRUE(c.set_widget_mini(true));
  EXPECT_TRUE(store::load_config().widget_mini);
  EXPECT_EQ(windows.take(), (std::vector<std::string>{"size 200x10", "pos 860,0"}));
  EXPECT_EQ(events.seen, std::vector<std::string>{"widget-mini-changed true"});
}

TEST(WindowController, ThemeAndMainWindowAndQuit) {
  FakeWindows windows;
  Events events;
  WindowController c(windows, events.emitter());
  ASSERT_TRUE(c.set_window_theme("light"));
  // The theme name is matched with its letter case: "Light" gets the dark colours.
  ASSERT_TRUE(c.set_window_theme("Light"));
  EXPECT_EQ(windows.take(),
            (std::vector<std::string>{"theme 16250356 light", "theme 855309 dark"}));
  ASSERT_TRUE(c.show_main());
  EXPECT_EQ(windows.take(), (std::vector<std::string>{"unminimize", "show", "focus"}));
  c.place_main_window();
  // Centred on the fake monitor: (1920 - 1500) / 2 = 210, and (1080 - 885.6) / 2 = 97.2, which
  // becomes 97.
  EXPECT_EQ(windows.take(), (std::vector<std::string>{"size 1500x885.6", "pos 210,97"}));
  ASSERT_TRUE(c.quit_app());
  EXPECT_EQ(windows.quit_code, 0);
}

}  // namespace
}  // namespace palimar::app
