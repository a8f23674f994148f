/*
 * Lets the rest of the program drive one GTK window through app::Window. Each call goes straight
 * to the toolkit, and the widget pointer is the adapter's one field, so sizes, positions and scale
 * are read afresh every time. Sizes are set in logical units but reported in physical pixels,
 * while positions are physical both ways. Calls belong on the GTK main thread.
 */
#include <gtk/gtk.h>

#include <cmath>

#include "desktop/gtk_shell_impl.h"
#include "desktop/window_theme.h"

namespace palimar::desktop {
namespace {

// GTK 3 works in application pixels (physical / integer scale); the native side speaks
// logical sizes and physical positions, so every call converts here.
class GtkWindowAdapter final : public app::Window {
 public:
  explicit GtkWindowAdapter(GtkWidget* window) : window_(window) {}

  Status show() override {
    gtk_widget_show_all(window_);
    return {};
  }
  Status hide() override {
    gtk_widget_hide(window_);
    return {};
  }
  Status unminimize() override {
    gtk_window_deiconify(GTK_WINDOW(window_));
    return {};
  }
  Status focus() override {
    gtk_window_present(GTK_WINDOW(window_));
    return {};
  }
  Status set_always_on_top(bool on) override {
    gtk_window_set_keep_above(GTK_WINDOW(window_), on);
    return {};
  }
  Status set_ignore_cursor_events(bool ignore) override {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    // The GdkWindow exists only once the widget is realized. create_windows() realizes the
    // widget's window without showing it, so this already works while that window is hidden.
    if (!gdk) return make_error("窗口尚未显示");
    if (ignore) {
      cairo_region_t* empty = cairo_region_create();
      // With an empty input region no point of the window takes the pointer, so clicks reach what
      // lies beneath; drawing is unaffected.
      gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
      cairo_region_destroy(empty);
    } else {
      // A null region removes the shape, and the whole window takes input again.
      gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
    }
    return {};
  }
  Status set_size(double width, double height) override {
    const int w = static_cast<int>(std::lround(width));
    const int h = static_cast<int>(std::lround(height));
    // GTK sizes a non-resizable window from its size request and not from gtk_window_resize(), so
    // without this line the widget's window would keep its old size.
    if (!gtk_window_get_resizable(GTK_WINDOW(window_))) gtk_widget_set_size_request(window_, w, h);
    gtk_window_resize(GTK_WINDOW(window_), w, h);
    return {};
  }
  Status set_position(app::PhysicalPosition p) override {
    const int scale = gtk_widget_get_scale_factor(window_);
    // Integer division drops the remainder: at scale 2 a physical x of 301 moves the window to
    // 150, which outer_position() reads back as 300.
    gtk_window_move(GTK_WINDOW(window_), p.x / std::max(scale, 1), p.y / std::max(scale, 1));
    return {};
  }
  Result<double> scale_factor() override {
    return static_cast<double>(gtk_widget_get_scale_factor(window_));
  }
  Result<app::PhysicalPosition> outer_position() override {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    const int s = gtk_widget_get_scale_factor(window_);
    return app::PhysicalPosition{x * s, y * s};
  }
  Result<app::PhysicalSize> outer_size() override {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    const int s = gtk_widget_get_scale_factor(window_);
    // At scale 2 a window of 980 by 520 is reported as 1960 by 1040; divide by the scale before
    // handing it to set_size().
    return app::PhysicalSize{static_cast<uint32_t>(w * s), static_cast<uint32_t>(h * s)};
  }
  Result<std::optional<app::Monitor>> current_monitor() override {
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkWindow* gdk = gtk_widget_get_window(window_);
    GdkMonitor* m = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
    // An unrealized window has no GdkWindow to locate, so the display's first monitor stands in.
    if (!m) m = gdk_display_get_monitor(display, 0);
    return describe(m);
  }
  Result<std::optional<app::Monitor>> primary_monitor() override {
    // The display may have no primary monitor; the result is then an empty optional, not an error.
    return describe(gdk_display_get_primary_monitor(gtk_widget_get_display(window_)));
  }
  Result<app::CursorPosition> cursor_position() override {
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return make_error("没有指针设备");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    const int s = gtk_widget_get_scale_factor(window_);
    return app::CursorPosition{static_cast<double>(x * s), static_cast<double>(y * s)};
  }
  Status set_title_bar_colors(uint32_t caption, uint32_t text, uint32_t border,
                              bool dark) override {
    // This window only: the toolkit-wide dark preference would also turn the widget and
    // every file dialog dark.
    apply_window_theme(window_, caption, text, border, dark);
    return {};
  }

 private:
  static std::optional<app::Monitor> describe(GdkMonitor* m) {
    if (!m) return std::nullopt;
    GdkRectangle r{};
    gdk_monitor_get_geometry(m, &r);
    // The monitor's own scale, which need not be that of the window asking.
    const int s = gdk_monitor_get_scale_factor(m);
    app::Monitor out;
    out.origin = {r.x * s, r.y * s};
    out.size = {static_cast<uint32_t>(r.width * s), static_cast<uint32_t>(r.height * s)};
    out.scale = static_cast<double>(s);
    return out;
  }

  // Borrowed: the adapter neither references nor destroys it, so the widget must outlive every
  // call.
  GtkWidget* window_;
};

}  // namespace

std::unique_ptr<app::Window> make_window_adapter(GtkWidget* window) {
  return std::make_unique<GtkWindowAdapter>(window);
}

}  // namespace palimar::desktop
