#pragma once
// An application handle without a window system: it keeps the events it is asked to
// emit, passes each to an optional listener, and has two windows ("main" and "widget")
// that remember what was done to them. Tests use it directly; the test host forwards
// the events to its event stream.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_handle.h"

namespace palimar::app {

struct EmittedEvent {
  std::string name;
  OrderedJson payload;
};

class RecordingWindow : public AppWindow {
 public:
  explicit RecordingWindow(std::string label) : label_(std::move(label)) {}

  std::string_view label() const override { return label_; }
  Status show() override;
  Status hide() override;
  Status unminimize() override;
  Status set_focus() override;
  Status set_always_on_top(bool on_top) override;
  Status set_ignore_cursor_events(bool ignore) override;
  Status set_size(double width, double height) override;
  Status set_position(PhysicalPoint position) override;
  Result<double> scale_factor() override;
  Result<PhysicalPoint> outer_position() override;
  Result<PhysicalSize> outer_size() override;
  Result<std::optional<MonitorInfo>> current_monitor() override;
  Result<std::optional<MonitorInfo>> primary_monitor() override;
  Result<PhysicalPoint> cursor_position() override;

  // Every operation so far, e.g. "show", "set_size 200x10", "set_always_on_top true".
  std::vector<std::string> operations() const;
  // The next calls of operation `op` (its first word) fail with `error`.
  void fail_operation(const std::string& op, const std::string& error);

  struct State {
    bool visible = false;
    bool always_on_top = false;
    bool ignore_cursor_events = false;
    double width = 0;
    double height = 0;
    PhysicalPoint position;
    double scale = 1.0;
    std::optional<MonitorInfo> monitor = MonitorInfo{{0, 0}, {1920, 1080}, 1.0};
    PhysicalPoint cursor;
  };
  State state() const;
  void set_state(const State& state);

 private:
  Status record(const std::string& op, const std::string& detail = {});

  std::string label_;
  mutable std::mutex mutex_;
  State state_;
  std::vector<std::string> operations_;
  std::map<std::string, std::string> failures_;
};

class RecordingAppHandle : public AppHandle {
 public:
  RecordingAppHandle();

  void emit(std::string_view event, const OrderedJson& payload) override;
  AppWindow* window(std::string_view label) override;
  void post_to_window_loop(std::function<void()> work) override;
  bool request_exit(int code) override;

  std::vector<EmittedEvent> events() const;
  // Called with each event after it is recorded, on the emitting thread.
  void set_event_listener(std::function<void(const EmittedEvent&)> listener);
  // Where posted work runs; by default it runs at once on the posting thread.
  void set_window_loop(std::function<void(std::function<void()>)> loop);
  // Called with the exit code by request_exit; without one the code is only kept.
  void set_exit_hook(std::function<void(int)> hook);
  std::optional<int> exit_code() const;

  RecordingWindow* recording_window(std::string_view label);
  void remove_window(std::string_view label);

 private:
  mutable std::mutex mutex_;
  std::vector<EmittedEvent> events_;
  std::function<void(const EmittedEvent&)> listener_;
  std::function<void(std::function<void()>)> loop_;
  std::function<void(int)> exit_hook_;
  std::optional<int> exit_code_;
  std::map<std::string, std::unique_ptr<RecordingWindow>, std::less<>> windows_;
};

}  // namespace palimar::app
