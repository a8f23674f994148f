#pragma once
// Internal state of the GTK shell, shared by its source files.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "desktop/gtk_shell.h"
#include "desktop/main_loop.h"

namespace palimar::desktop {

struct ViewEntry {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<app::Window> adapter;
};

struct GtkShell::Impl {
  ShellOptions options;
  WebKitWebContext* context = nullptr;
  std::map<std::string, ViewEntry, std::less<>> views;
  std::atomic<int> exit_code{0};
  GMainLoop* loop = nullptr;
  GObject* indicator = nullptr;
  std::function<void()> on_tray_show;
  std::function<void()> on_tray_quit;
  std::function<void()> on_shortcut;
  GtkShell* owner = nullptr;
  // The widget's page waits for the main page's first frame, or for the bound's timer.
  bool main_page_drawn = false;
  bool widget_page_waiting = false;
  guint widget_page_timer = 0;

  void load_widget_page();

  ViewEntry* entry_for_view(WebKitWebView* view);
  void handle_page_message(ViewEntry& entry, const std::string& command,
                           const std::string& args_json, Reply reply);
  void evaluate(WebKitWebView* view, const std::string& script);
};

// Scheme handlers, installed on the shared context.
void register_schemes(GtkShell::Impl& impl);
// The attachment protocol's handler; `impl` is the shell's Impl.
void on_asset_scheme(WebKitURISchemeRequest* request, gpointer impl);
// Opens the native file chooser for the page; answers a path, paths or null.
void open_file_dialog(GtkShell::Impl& impl, ViewEntry& entry, const std::string& options_json,
                      Reply reply);
// Wires a view's drag events to the page's drop listener.
void connect_drops(GtkShell::Impl& impl, ViewEntry& entry);
// A page's <select> lists, drawn in the window's theme.
void connect_option_menus(ViewEntry& entry);
// Desktop notifications from the page (main window only).
void connect_notifications(GtkShell::Impl& impl, ViewEntry& entry);

std::unique_ptr<app::Window> make_window_adapter(GtkWidget* window);

}  // namespace palimar::desktop
