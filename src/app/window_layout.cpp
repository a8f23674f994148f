/*
 * Computes window sizes, top-left positions and a hover test from plain numbers, without touching
 * a window. Sizes are logical and positions physical, with the monitor's scale converting between
 * them.
 */
#include "app/window_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace palimar::app {
namespace {

// The limits are tested before the cast because converting an out-of-range double to int32_t is
// undefined.
int32_t saturate_round(double v) {
  const double r = std::round(v);  // halves away from zero
  if (r >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  if (r <= static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

}  // namespace

LogicalSize main_window_size(PhysicalSize monitor, double scale) {
  // A scale below 1 counts as 1. A 1920 by 1080 monitor at scale 1 gives 1766.4 by 885.6, clamped
  // to 1500 by 885.6.
  const double s = std::max(scale, 1.0);
  const double w = monitor.width / s;
  const double h = monitor.height / s;
  return {std::min(std::max(0.92 * w, 980.0), 1500.0), std::min(std::max(0.82 * h, 520.0), 920.0)};
}

PhysicalPosition centred_position(const Monitor& m, LogicalSize size) {
  const int64_t w = saturate_round(size.width * m.scale);
  const int64_t h = saturate_round(size.height * m.scale);
  // The width is widened from unsigned so that a window larger than the monitor gives a negative
  // offset instead of wrapping.
  return {static_cast<int32_t>(m.origin.x + (static_cast<int64_t>(m.size.width) - w) / 2),
          static_cast<int32_t>(m.origin.y + (static_cast<int64_t>(m.size.height) - h) / 2)};
}

PhysicalPosition widget_position(const Monitor& m, double logical_width) {
  const int64_t wp = saturate_round(logical_width * m.scale);
  return {static_cast<int32_t>(m.origin.x + (static_cast<int64_t>(m.size.width) - wp) / 2),
          m.origin.y};
}

bool widget_hover_hit(CursorPosition c, PhysicalPosition p, PhysicalSize z, double band) {
  return p.x <= c.x && c.x <= static_cast<double>(p.x) + z.width && p.y <= c.y &&
         c.y <= static_cast<double>(p.y) + z.height && c.y <= static_cast<double>(p.y) + band;
}

}  // namespace palimar::app
