/*
 * Carries out window commands on the widget and the main window and reports widget changes through
 * emit_. The window is looked up by label on each command, and widget commands that return a
 * Status fail when it is missing. While the widget is pinned, a tracker thread posts hover checks
 * to the window thread, which accept mouse input inside the band and let it pass through
 * elsewhere. The shared pinned_ flag ties the two together: a check that finds it cleared changes
 * nothing.
 */
#include "app/windows.h"
#include "app/logs.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>

#include "app/window_layout.h"
#include "store/config.h"

namespace palimar::app {

HoverPacer hover_period_pacer(std::chrono::milliseconds period) {
  return [period](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate is constantly false, so a spurious wake-up goes back to waiting; the wait ends
    // when the period is over or a stop is requested. Nothing else notifies wake, which is why it
    // and the mutex can be local.
    wake.wait_for(lock, stop, period, [] { return false; });
    return !stop.stop_requested();
  };
}

WindowController::WindowController(WindowSystem& windows, EventEmitter emit, HoverPacer hover_pacer)
    : windows_(windows), emit_(std::move(emit)), hover_pacer_(std::move(hover_pacer)) {}

WindowController::~WindowController() {
  // Cleared before the join so that checks still queued on the window thread return early when
  // they run.
  pinned_->store(false);
  stop_tracker();
}

bool WindowController::tracker_running() const {
  std::lock_guard lock(tracker_mutex_);
  return tracker_.joinable();
}

void WindowController::place_widget_window(Window& w, double width, double height) {
  std::optional<Monitor> monitor;
  // The first test asks whether the call succeeded, the second whether it reported a monitor. If
  // neither the current nor the primary monitor is known, the window keeps its size and place.
  if (auto current = w.current_monitor(); current && *current) {
    monitor = **current;
  } else if (auto primary = w.primary_monitor(); primary && *primary) {
    monitor = **primary;
  }
  if (!monitor) return;
  (void)w.set_size(width, height);
  (void)w.set_position(widget_position(*monitor, width));
}

Status WindowController::set_widget_visible(bool visible) {
  Window* w = windows_.window("widget");
  if (!w) return make_error(kWidgetMissing);
  if (!visible) return w->hide();
  (void)w->set_ignore_cursor_events(false);
  // Placed before show(), so a hidden widget does not first appear at its old spot. If show()
  // fails, no "widget-shown" goes out.
  place_widget_window(*w, 200, 10);
  if (auto s = w->show(); !s) return s;
  (void)w->set_always_on_top(true);
  (void)w->focus();
  emit_("widget-shown", nullptr);
  return {};
}

Status WindowController::apply_widget_pinned(bool pinned) {
  Window* w = windows_.window("widget");
  if (!w) return make_error(kWidgetMissing);
  (void)w->set_always_on_top(true);
  // Set before the tracker starts, because its first check is posted without a wait and would
  // return at once on a false flag. When unpinning, it is cleared before input is restored, so a
  // check that starts later cannot turn click-through on again.
  pinned_->store(pinned);
  if (pinned) {
    (void)w->set_ignore_cursor_events(true);
    start_tracker();
  } else {
    stop_tracker();
    (void)w->set_ignore_cursor_events(false);
  }
  emit_("widget-pin-changed", pinned);
  return {};
}

void WindowController::start_tracker() {
  std::lock_guard lock(tracker_mutex_);
  // Pinning twice keeps the running tracker. The mutex makes this test and the assignment one step
  // against stop_tracker.
  if (tracker_.joinable()) return;
  tracker_ = std::jthread(
      [pinned = pinned_, windows = &windows_, pacer = hover_pacer_](std::stop_token stop) {
        set_thread_name("widget-hover");
        // Window reads and writes happen on the window thread; the tracker only paces them.
        do {
          windows->post([pinned, windows] {
            // Unpinned since this check was posted: the input is already restored.
            if (!pinned->load()) return;
            Window* w = windows->window("widget");
            if (!w) return;
            auto scale = w->scale_factor();
            // The band is 56 logical pixels: at scale 1.5 it reaches 84 physical pixels down. A
            // failed scale read counts as 1.
            const double band = 56.0 * (scale ? *scale : 1.0);
            auto cursor = w->cursor_position();
            auto origin = w->outer_position();
            auto size = w->outer_size();
            // With any reading missing, the input mode stays as it was until a later check.
            if (!cursor || !origin || !size) return;
            (void)w->set_ignore_cursor_events(!widget_hover_hit(*cursor, *origin, *size, band));
          });
        } while (pacer(stop));
      });
}

void WindowController::stop_tracker() {
  std::lock_guard lock(tracker_mutex_);
  if (!tracker_.joinable()) return;
  // The tracker never waits for the window thread, so joining it here is safe on that
  // thread too.
  tracker_.request_stop();
  tracker_.join();
}

Status WindowController::set_widget_pinned(bool pinned) { return apply_widget_pinned(pinned); }

void WindowController::on_widget_pin_shortcut() { (void)apply_widget_pinned(!pinned_->load()); }

// Unlike apply_widget_pinned, this reports a failed input switch before changing any state, and
// enabling starts no tracker.
Status WindowController::set_widget_click_through(bool enabled) {
  Window* w = windows_.window("widget");
  if (!w) return make_error(kWidgetMissing);
  if (auto s = w->set_ignore_cursor_events(enabled); !s) return s;
  pinned_->store(enabled);
  if (!enabled) stop_tracker();
  emit_("widget-pin-changed", enabled);
  return {};
}

// Runs on the settings' lane: the save waits for the file, the window is placed on its
// own thread.
Status WindowController::set_widget_mini(bool mini) {
  if (!windows_.window("widget")) return make_error(kWidgetMissing);
  auto saved = store::update_config_file([mini](store::Config& config) -> Status {
    config.widget_mini = mini;
    return {};
  });
  // A failed save returns before the post, so neither the placement nor the event happens for a
  // value that was not stored.
  if (!saved) return make_error("保存组件状态失败：" + saved.error());
  windows_.post([this, mini] {
    if (Window* w = windows_.window("widget")) place_widget_window(*w, 200, 10);
    emit_("widget-mini-changed", mini);
  });
  return {};
}

Status WindowController::set_widget_expanded(bool expanded) {
  Window* w = windows_.window("widget");
  if (!w) return make_error(kWidgetMissing);
  if (expanded) {
    // Zero means no height was set yet, since set_widget_height stores at least 220; 360 is used
    // until then.
    place_widget_window(*w, 340,
                        expanded_height_ == 0 ? 360.0 : static_cast<double>(expanded_height_));
  } else {
    place_widget_window(*w, 200, 10);
  }
  return {};
}

Status WindowController::set_widget_height(double height) {
  Window* w = windows_.window("widget");
  if (!w) return make_error(kWidgetMissing);
  // NaN is replaced first because std::clamp would pass it through, and casting it to an integer
  // is undefined. A height of 500.7 is applied as given but stored as 500, which the next
  // expansion uses.
  const double h = std::clamp(std::isnan(height) ? 220.0 : height, 220.0, 720.0);
  expanded_height_ = static_cast<uint32_t>(h);
  place_widget_window(*w, 340, h);
  return {};
}

Status WindowController::show_main() {
  Window* w = windows_.window("main");
  // A missing main window counts as success here.
  if (!w) return {};
  (void)w->unminimize();
  (void)w->show();
  return w->focus();
}

Status WindowController::set_window_theme(std::string_view theme) {
  Window* w = windows_.window("main");
  if (!w) return make_error("主窗口不存在");
  // Any theme other than "light" gets the dark colours. The byte order is blue, green, red:
  // 0xF7F5F4 has red F4 and blue F7.
  if (theme == "light") {
    (void)w->set_title_bar_colors(0xF7F5F4, 0x231D1A, 0xE8E2DF, false);
  } else {
    (void)w->set_title_bar_colors(0x0D0D0D, 0xEDEDED, 0x2B2B2B, true);
  }
  return {};
}

Status WindowController::quit_app() {
  windows_.quit(0);
  return {};
}

void WindowController::place_widget_at_startup() {
  Window* w = windows_.window("widget");
  if (!w) return;
  place_widget_window(*w, 200, 10);
  (void)w->set_always_on_top(true);
  (void)w->show();
}

void WindowController::place_main_window() {
  Window* w = windows_.window("main");
  if (!w) return;
  auto monitor = w->current_monitor();
  // There is no fall-back to the primary monitor here, unlike the widget's placement.
  if (!monitor || !*monitor) return;
  const LogicalSize size = main_window_size((*monitor)->size, (*monitor)->scale);
  (void)w->set_size(size.width, size.height);
  (void)w->set_position(centred_position(**monitor, size));
}

}  // namespace palimar::app
