#pragma once
// An application handle without a window system: it keeps the events it is asked to
// emit, passes each to an optional listener, and has two windows ("main" and "widget")
// that remember what was done to them. Tests use it directly; the test host forwards
// the events to its event stream and runs posted work on its own loop.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.h"

namespace palimar::app {

struct EmittedEvent {
  std::string name;
  OrderedJson payload;
};

class RecordingWindow : public Window {
 public:
  Status show() override;
  Status hide() override;
  Status unminimize() override;
  Status focus() override;
  Status set_always_on_top(bool on) override;
  Status set_ignore_cursor_events(bool ignore) override;
  Status set_size(double logical_width, double logical_height) override;
  Status set_position(PhysicalPosition position) override;
  Result<double> scale_factor() override;
  Result<PhysicalPosition> outer_position() override;
  Result<PhysicalSize> outer_size() override;
  Result<std::optional<Monitor>> current_monitor() override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Result<CursorPosition> cursor_position() override;
  Status set_title_bar_colors(uint32_t caption, uint32_t text, uint32_t border, bool dark) override;

  // Every operation so far, e.g. "show", "set_size 200x10", "set_always_on_top true".
  std::vector<std::string> operations() const;
  // Later calls of the operation named by its first word fail with `error`.
  void fail_operation(const std::string& op, const std::string& error);

  struct State {
    bool visible = false;
    bool always_on_top = false;
    bool ignore_cursor_events = false;
    double width = 0;
    double height = 0;
    PhysicalPosition position;
    double scale = 1.0;
    std::optional<Monitor> monitor = Monitor{{0, 0}, {1920, 1080}, 1.0};
    CursorPosition cursor;
  };
  State state() const;
  void set_state(const State& state);

 private:
  Status record(const std::string& op, const std::string& detail = {});

  mutable std::mutex mutex_;
  State state_;
  std::vector<std::string> operations_;
  std::map<std::string, std::string> failures_;
};

class RecordingAppHandle : public AppHandle, private WindowSystem {
 public:
  RecordingAppHandle();

  void emit(std::string_view event, const OrderedJson& payload) override;
  void notify(std::string_view title, std::string_view body) override;
  WindowSystem& windows() override { return *this; }
  // The notifications shown so far: title and body.
  std::vector<std::pair<std::string, std::string>> notifications() const;

  std::vector<EmittedEvent> events() const;
  // Called with each event after it is recorded, on the emitting thread.
  void set_event_listener(std::function<void(const EmittedEvent&)> listener);
  // Where posted work runs; by default at once on the posting thread.
  void set_window_loop(std::function<void(std::function<void()>)> loop);
  // Called with the exit code by quit(); without one the code is only kept.
  void set_exit_hook(std::function<void(int)> hook);
  std::optional<int> exit_code() const;

  RecordingWindow* recording_window(std::string_view label);
  void remove_window(std::string_view label);

 private:
  Window* window(std::string_view label) override { return recording_window(label); }
  void post(std::function<void()> fn) override;
  void quit(int exit_code) override;

  mutable std::mutex mutex_;
  std::vector<EmittedEvent> events_;
  std::vector<std::pair<std::string, std::string>> notifications_;
  std::function<void(const EmittedEvent&)> listener_;
  std::function<void(std::function<void()>)> loop_;
  std::function<void(int)> exit_hook_;
  std::optional<int> exit_code_;
  std::map<std::string, std::unique_ptr<RecordingWindow>, std::less<>> windows_;
};

}  // namespace palimar::app
