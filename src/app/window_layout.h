#pragma once
// The size and placement maths of the two windows, apart from any window system.

#include "app/window_ops.h"

namespace palimar::app {

struct LogicalSize {
  double width = 0;
  double height = 0;
};

// 92 % by 82 % of the logical monitor, clamped to 980..1500 by 520..920.
LogicalSize main_window_size(PhysicalSize monitor, double scale);
// Top-left of a window of that logical size centred on the monitor, in physical pixels.
PhysicalPosition centred_position(const Monitor& monitor, LogicalSize size);
// The widget's strip position: horizontally centred at the very top of the monitor.
PhysicalPosition widget_position(const Monitor& monitor, double logical_width);
// Whether the pinned widget should take mouse input with the cursor there.
bool widget_hover_hit(CursorPosition cursor, PhysicalPosition origin, PhysicalSize size,
                      double band);

}  // namespace palimar::app
