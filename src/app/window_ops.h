#pragma once
// What the native side asks of the two windows. The desktop shell implements it on the
// GTK main loop; tests use a recording fake. Every operation may fail with the shell's text.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace palimar::app {

struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
};
struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
};
struct CursorPosition {
  double x = 0;
  double y = 0;
};
struct Monitor {
  PhysicalPosition origin;  // the monitor's whole area, not its work area
  PhysicalSize size;
  double scale = 1.0;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status unminimize() = 0;
  virtual Status focus() = 0;
  virtual Status set_always_on_top(bool on) = 0;
  virtual Status set_ignore_cursor_events(bool ignore) = 0;
  virtual Status set_size(double logical_width, double logical_height) = 0;
  virtual Status set_position(PhysicalPosition position) = 0;
  virtual Result<double> scale_factor() = 0;
  virtual Result<PhysicalPosition> outer_position() = 0;
  virtual Result<PhysicalSize> outer_size() = 0;
  virtual Result<std::optional<Monitor>> current_monitor() = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;
  virtual Result<CursorPosition> cursor_position() = 0;
  // Title-bar colours as 0x00BBGGRR and the dark preference.
  virtual Status set_title_bar_colors(uint32_t caption, uint32_t text, uint32_t border,
                                      bool dark) = 0;
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  // The window with this label ("main" or "widget"), or null when it does not exist.
  virtual Window* window(std::string_view label) = 0;
  // Runs the function on the thread that owns the windows (the hover tracker posts here).
  virtual void post(std::function<void()> fn) = 0;
  // Ends the window loop with this exit code.
  virtual void quit(int exit_code) = 0;
};

}  // namespace palimar::app
