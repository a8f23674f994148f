#pragma once
// The commands that act on the two windows on the page's behalf: the widget strip and
// panel, its pinned (click-through) mode with the hover band, the mini switch, the main
// window's title bar, and quitting.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "app/window_ops.h"
#include "common/json.h"
#include "common/result.h"

namespace palimar::app {

using EventEmitter = std::function<void(std::string_view event, const Json& payload)>;

class WindowController {
 public:
  // The windows and the emitter must outlive the controller and every hover tracker.
  WindowController(WindowSystem& windows, EventEmitter emit,
                   std::chrono::milliseconds hover_period = std::chrono::milliseconds(80));
  ~WindowController();

  Status set_widget_visible(bool visible);
  Status set_widget_pinned(bool pinned);
  Status set_widget_mini(bool mini);
  Status set_widget_click_through(bool enabled);
  Status set_widget_expanded(bool expanded);
  Status set_widget_height(double height);
  Status show_main();
  // The caller has already checked that the call came from the main window.
  Status set_window_theme(std::string_view theme);
  Status quit_app();

  // Start-up: the strip at the top centre, on top, shown; failures ignored.
  void place_widget_at_startup();
  // Start-up: the main window sized by the size rule and centred; failures ignored.
  void place_main_window();
  // Ctrl+Alt+L pressed: toggles the pinned mode; errors dropped.
  void on_widget_pin_shortcut();

  bool widget_pinned() const { return pinned_->load(); }
  bool tracker_running() const { return tracker_running_->load(); }
  uint32_t widget_expanded_height() const { return expanded_height_; }

 private:
  Status apply_widget_pinned(bool pinned);
  void place_widget_window(Window& w, double width, double height);
  void start_tracker();

  WindowSystem& windows_;
  EventEmitter emit_;
  std::chrono::milliseconds hover_period_;
  // Shared with tracker threads, which may outlive a pass of the controller's calls.
  std::shared_ptr<std::atomic<bool>> pinned_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> tracker_running_ = std::make_shared<std::atomic<bool>>(false);
  uint32_t expanded_height_ = 0;
};

inline constexpr const char* kWidgetMissing = "桌面组件窗口未初始化";

}  // namespace palimar::app
