#include "app/windows.h"

#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <thread>

#include "app/window_layout.h"
#include "store/config.h"
#include "support/temp_home.h"

namespace palimar::app {
namespace {
using palimar::testing::TempHome;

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
  const PhysicalPosition p = widget_position(left, 200);
  EXPECT_EQ(p.x, -1110);
  EXPECT_EQ(p.y, 0);
  // Expanded pinned widget at scale 1: 60 px below the top passes through, 40 px catches.
  const PhysicalPosition origin{100, 0};
  const PhysicalSize size{340, 400};
  EXPECT_FALSE(widget_hover_hit({150, 60}, origin, size, 56));
  EXPECT_TRUE(widget_hover_hit({150, 40}, origin, size, 56));
  EXPECT_FALSE(widget_hover_hit({99, 10}, origin, size, 56));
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
  void post(std::function<void()> fn) override {
    std::lock_guard lock(post_mu);
    fn();
  }
  void quit(int code) override { quit_code = code; }
  std::vector<std::string> take() {
    std::lock_guard lock(mu);
    return std::exchange(log, {});
  }

  std::mutex mu, post_mu;
  std::vector<std::string> log;
  FakeWindow main{log, mu};
  FakeWindow widget{log, mu};
  bool has_main = true;
  bool has_widget = true;
  int quit_code = -1;
};

struct Events {
  std::mutex mu;
  std::vector<std::string> seen;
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
  windows.has_main = false;
  EXPECT_TRUE(c.show_main());
}

TEST(WindowController, ExpandedHeightIsClampedAndRemembered) {
  FakeWindows windows;
  Events events;
  WindowController c(windows, events.emitter());
  ASSERT_TRUE(c.set_widget_expanded(true));
  EXPECT_EQ(windows.take()[0], "size 340x360");
  ASSERT_TRUE(c.set_widget_height(100));
  EXPECT_EQ(windows.take()[0], "size 340x220");
  ASSERT_TRUE(c.set_widget_height(900));
  EXPECT_EQ(windows.take()[0], "size 340x720");
  ASSERT_TRUE(c.set_widget_height(500.7));
  EXPECT_EQ(windows.take()[0], "size 340x500.7");
  EXPECT_EQ(c.widget_expanded_height(), 500u);
  ASSERT_TRUE(c.set_widget_expanded(true));
  EXPECT_EQ(windows.take()[0], "size 340x500");
  ASSERT_TRUE(c.set_widget_expanded(false));
  EXPECT_EQ(windows.take(), (std::vector<std::string>{"size 200x10", "pos 860,0"}));
}

TEST(WindowController, ShowWidgetPlacesStripThenAnnounces) {
  FakeWindows windows;
  Events events;
  WindowController c(windows, events.emitter());
  ASSERT_TRUE(c.set_widget_visible(true));
  EXPECT_EQ(windows.take(), (std::vector<std::string>{"ignore 0", "size 200x10", "pos 860,0",
                                                      "show", "on_top 1", "focus"}));
  EXPECT_EQ(events.seen, std::vector<std::string>{"widget-shown null"});
}

TEST(WindowController, PinningTwiceStartsOneTrackerAndUnpinRestoresInput) {
  FakeWindows windows;
  Events events;
  WindowController c(windows, events.emitter(), std::chrono::milliseconds(1));
  ASSERT_TRUE(c.set_widget_pinned(true));
  ASSERT_TRUE(c.set_widget_pinned(true));
  EXPECT_TRUE(c.tracker_running());
  // The cursor is inside the hover band: the tracker lets the widget take input.
  for (int i = 0; i < 200 && windows.widget.ignoring.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_FALSE(windows.widget.ignoring.load());
  windows.widget.cursor = {50, 300};
  for (int i = 0; i < 200 && !windows.widget.ignoring.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(windows.widget.ignoring.load());

  c.on_widget_pin_shortcut();
  for (int i = 0; i < 500 && c.tracker_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_FALSE(c.tracker_running());
  EXPECT_FALSE(windows.widget.ignoring.load());
  EXPECT_FALSE(c.widget_pinned());
  EXPECT_EQ(events.seen,
            (std::vector<std::string>{"widget-pin-changed true", "widget-pin-changed true",
                                      "widget-pin-changed false"}));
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
  ASSERT_TRUE(c.set_window_theme("Light"));
  EXPECT_EQ(windows.take(),
            (std::vector<std::string>{"theme 16250356 light", "theme 855309 dark"}));
  ASSERT_TRUE(c.show_main());
  EXPECT_EQ(windows.take(), (std::vector<std::string>{"unminimize", "show", "focus"}));
  c.place_main_window();
  EXPECT_EQ(windows.take(), (std::vector<std::string>{"size 1500x885.6", "pos 210,97"}));
  ASSERT_TRUE(c.quit_app());
  EXPECT_EQ(windows.quit_code, 0);
}

}  // namespace
}  // namespace palimar::app
