#pragma once
// The commands that act on the two windows on the page's behalf: the widget strip and
// panel, its pinned (click-through) mode with the hover band, the mini switch, the main
// window's title bar, and quitting.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>

#include "app/window_ops.h"
#include "common/json.h"
#include "common/result.h"

namespace palimar::app {

using EventEmitter = std::function<void(std::string_view event, const Json& payload)>;

// Paces the hover tracker of the pinned widget: waits one period and answers true, or
// answers false as soon as a stop is requested.
using HoverPacer = std::function<bool(std::stop_token)>;
HoverPacer hover_period_pacer(std::chrono::milliseconds period);

class WindowController {
 public:
  // The windows must outlive the controller and every closure it posted to them.
  WindowController(WindowSystem& windows, EventEmitter emit,
                   HoverPacer hover_pacer = hover_period_pacer(std::chrono::milliseconds(80)));
  // Stops and joins the hover tracker; never waits for the window thread, so it may run
  // on it.
  ~WindowController();
  WindowController(const WindowController&) = delete;
  WindowController& operator=(const WindowController&) = delete;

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
  bool tracker_running() const;
  uint32_t widget_expanded_height() const { return expanded_height_; }

 private:
  Status apply_widget_pinned(bool pinned);
  void place_widget_window(Window& w, double width, double height);
  // At most one tracker at a time; stopping joins it, so none outlives a stop.
  void start_tracker();
  void stop_tracker();

  WindowSystem& windows_;
  EventEmitter emit_;
  HoverPacer hover_pacer_;
  // Shared with the hover checks posted to the window thread, which may run after the
  // tracker that posted them stopped, or after the controller is gone.
  std::shared_ptr<std::atomic<bool>> pinned_ = std::make_shared<std::atomic<bool>>(false);
  mutable std::mutex tracker_mutex_;
  std::jthread tracker_;
  uint32_t expanded_height_ = 0;
};

inline constexpr const char* kWidgetMissing = "桌面组件窗口未初始化";

}  // namespace palimar::app
