// Files dragged onto a window from another program reach the page as the native drop
// event, with their paths and the pointer position.
//
// WebKit asks for the drag's data as soon as the pointer enters the view (the page's
// dragover handlers need the types), so the paths usually arrive long before the user
// lets go, and a drag that is taken back must import nothing. The paths are therefore
// kept per drag and sent only once the drop itself happens, at the drop's position.
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "app/bridge_script.h"
#include "common/json.h"
#include "desktop/gtk_shell_impl.h"

namespace palimar::desktop {
namespace {

struct DropContext {
  GtkShell::Impl* impl;
  WebKitWebView* view;
  bool inside = false;
  // The drag the paths belong to (held, so a new drag is never mistaken for it).
  GdkDragContext* drag = nullptr;
  std::vector<std::string> paths;
  bool dropped = false;
  int drop_x = 0;
  int drop_y = 0;
};

std::string drop_payload(const char* type, const std::vector<std::string>& paths, double x,
                         double y) {
  Json p = Json::object();
  p["type"] = type;
  p["paths"] = paths;
  p["position"] = {{"x", x}, {"y", y}};
  return common::dump_json(p);
}

void send(DropContext* ctx, const char* type, const std::vector<std::string>& paths, int x, int y) {
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(ctx->view));
  ctx->impl->evaluate(ctx->view,
                      app::bridge_event_script(app::kDragDropEvent,
                                               drop_payload(type, paths, x * scale, y * scale)));
}

void follow(DropContext* ctx, GdkDragContext* drag) {
  if (ctx->drag == drag) return;
  if (ctx->drag) g_object_unref(ctx->drag);
  ctx->drag = GDK_DRAG_CONTEXT(g_object_ref(drag));
  ctx->paths.clear();
  ctx->dropped = false;
}

void send_drop_once(DropContext* ctx) {
  if (!ctx->dropped || ctx->paths.empty()) return;
  send(ctx, "drop", ctx->paths, ctx->drop_x, ctx->drop_y);
  ctx->paths.clear();
  ctx->dropped = false;
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* drag, gint x, gint y, guint, gpointer data) {
  auto* ctx = static_cast<DropContext*>(data);
  follow(ctx, drag);
  send(ctx, ctx->inside ? "over" : "enter", {}, x, y);
  ctx->inside = true;
  return FALSE;  // WebKit still runs the page's own drag events
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto* ctx = static_cast<DropContext*>(data);
  ctx->inside = false;
  send(ctx, "leave", {}, 0, 0);
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* drag, gint x, gint y, guint, gpointer data) {
  auto* ctx = static_cast<DropContext*>(data);
  follow(ctx, drag);
  ctx->dropped = true;
  ctx->drop_x = x;
  ctx->drop_y = y;
  send_drop_once(ctx);
  return FALSE;  // WebKit finishes the drop with the source
}

void on_drag_data(GtkWidget*, GdkDragContext* drag, gint, gint, GtkSelectionData* selection, guint,
                  guint, gpointer data) {
  auto* ctx = static_cast<DropContext*>(data);
  gchar** uris = gtk_selection_data_get_uris(selection);
  if (!uris) return;
  std::vector<std::string> paths;
  for (gchar** u = uris; *u; ++u) {
    if (gchar* p = g_filename_from_uri(*u, nullptr, nullptr)) {
      paths.emplace_back(p);
      g_free(p);
    }
  }
  g_strfreev(uris);
  follow(ctx, drag);
  if (!paths.empty()) ctx->paths = std::move(paths);
  send_drop_once(ctx);
}

}  // namespace

void connect_drops(GtkShell::Impl& impl, ViewEntry& entry) {
  auto* ctx = new DropContext{&impl, entry.view};
  g_signal_connect(entry.view, "drag-motion", G_CALLBACK(on_drag_motion), ctx);
  g_signal_connect(entry.view, "drag-leave", G_CALLBACK(on_drag_leave), ctx);
  g_signal_connect(entry.view, "drag-drop", G_CALLBACK(on_drag_drop), ctx);
  g_signal_connect(entry.view, "drag-data-received", G_CALLBACK(on_drag_data), ctx);
}

}  // namespace palimar::desktop
