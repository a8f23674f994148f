#pragma once
// The one way handlers reach the program around them: events to the page, the two
// windows, quitting, and state shared between calls. The desktop shell implements it;
// tests and the test host use RecordingAppHandle. Core code never sees the toolkit.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "common/json.h"
#include "common/result.h"

namespace palimar::app {

struct PhysicalPoint {
  int x = 0;
  int y = 0;
  bool operator==(const PhysicalPoint&) const = default;
};
struct PhysicalSize {
  unsigned width = 0;
  unsigned height = 0;
  bool operator==(const PhysicalSize&) const = default;
};
// A monitor's whole area in physical pixels, and its scale factor.
struct MonitorInfo {
  PhysicalPoint origin;
  PhysicalSize size;
  double scale_factor = 1.0;
  bool operator==(const MonitorInfo&) const = default;
};

// The operations handlers ask of a window. Each may fail with the shell's error text.
class AppWindow {
 public:
  virtual ~AppWindow() = default;
  virtual std::string_view label() const = 0;

  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  virtual Status set_always_on_top(bool on_top) = 0;
  virtual Status set_ignore_cursor_events(bool ignore) = 0;
  // Logical pixels.
  virtual Status set_size(double width, double height) = 0;
  // Physical pixels.
  virtual Status set_position(PhysicalPoint position) = 0;

  virtual Result<double> scale_factor() = 0;
  virtual Result<PhysicalPoint> outer_position() = 0;
  virtual Result<PhysicalSize> outer_size() = 0;
  // None when the shell cannot tell.
  virtual Result<std::optional<MonitorInfo>> current_monitor() = 0;
  virtual Result<std::optional<MonitorInfo>> primary_monitor() = 0;
  virtual Result<PhysicalPoint> cursor_position() = 0;
};

// State that lives as long as the application and is shared between calls (caches,
// running servers, process tables). One slot per type, created on first use.
class SharedState {
 public:
  template <class T>
  T& get() {
    std::lock_guard lock(mutex_);
    auto& slot = slots_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> slots_;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends the event to every window. Safe from any thread.
  virtual void emit(std::string_view event, const OrderedJson& payload) = 0;

  // The window with this label ("main" or "widget"), or nullptr when it does not exist.
  // Window operations belong on the thread that runs the window loop.
  virtual AppWindow* window(std::string_view label) = 0;

  // Runs `work` on the thread of the window loop (from a worker thread or a tracker).
  virtual void post_to_window_loop(std::function<void()> work) = 0;

  // Asks the window loop to end the application with this exit code; false when the
  // request could not be delivered.
  virtual bool request_exit(int code) = 0;

  SharedState& shared() { return shared_; }

 private:
  SharedState shared_;
};

}  // namespace palimar::app
