// The list of a page's <select>, opened by the shell instead of WebKit: WebKit's own list
// follows only the desktop's theme, so a dark page showed a light list. Ours carries the
// window's popup name, which the window's theme colours.
#include <webkit2/webkit2.h>

#include <string>

#include "desktop/gtk_shell_impl.h"
#include "desktop/window_theme.h"

namespace palimar::desktop {
namespace {

struct OpenList {
  WebKitOptionMenu* options;  // held until the list is finished with
  GtkWidget* menu;
  bool webkit_closed = false;
  bool finishing = false;
};

// Both ends (our menu hiding, WebKit closing the list) lead here once, from the main loop,
// after an activated item has been passed on.
gboolean finish(gpointer data) {
  auto* list = static_cast<OpenList*>(data);
  g_signal_handlers_disconnect_by_data(list->options, list);
  if (!list->webkit_closed) webkit_option_menu_close(list->options);
  g_signal_handlers_disconnect_by_data(list->menu, list);
  gtk_widget_destroy(list->menu);
  g_object_unref(list->options);
  delete list;
  return G_SOURCE_REMOVE;
}

void finish_later(OpenList* list) {
  if (list->finishing) return;
  list->finishing = true;
  g_idle_add(finish, list);
}

void on_item(GtkMenuItem* item, gpointer data) {
  auto* list = static_cast<OpenList*>(data);
  const guint index = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), "palimar-index"));
  if (!list->webkit_closed) webkit_option_menu_activate_item(list->options, index);
}

// The menu hides before its item activates; WebKit hears of the close afterwards.
void on_menu_hidden(GtkMenuShell*, gpointer data) { finish_later(static_cast<OpenList*>(data)); }

void on_options_closed(WebKitOptionMenu*, gpointer data) {
  auto* list = static_cast<OpenList*>(data);
  list->webkit_closed = true;
  gtk_widget_hide(list->menu);
  finish_later(list);
}

gboolean on_show_option_menu(WebKitWebView* view, WebKitOptionMenu* options, GdkEvent* event,
                             GdkRectangle* rect, gpointer) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWidget* menu = gtk_menu_new();
  gtk_widget_set_name(menu, window_popup_name(toplevel).c_str());
  auto* list = new OpenList{WEBKIT_OPTION_MENU(g_object_ref(options)), menu};
  const guint n = webkit_option_menu_get_n_items(options);
  for (guint i = 0; i < n; ++i) {
    WebKitOptionMenuItem* option = webkit_option_menu_get_item(options, i);
    const char* label = webkit_option_menu_item_get_label(option);
    GtkWidget* item = gtk_check_menu_item_new_with_label(label ? label : "");
    gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(item), TRUE);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item),
                                   webkit_option_menu_item_is_selected(option));
    gtk_widget_set_sensitive(item, webkit_option_menu_item_is_enabled(option) &&
                                       !webkit_option_menu_item_is_group_label(option));
    if (const char* tip = webkit_option_menu_item_get_tooltip(option); tip && *tip)
      gtk_widget_set_tooltip_text(item, tip);
    g_object_set_data(G_OBJECT(item), "palimar-index", GUINT_TO_POINTER(i));
    g_signal_connect(item, "activate", G_CALLBACK(on_item), list);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  // At least as wide as the element, as the page draws it.
  gtk_widget_set_size_request(menu, rect->width, -1);
  gtk_widget_show_all(menu);
  g_signal_connect(menu, "deactivate", G_CALLBACK(on_menu_hidden), list);
  g_signal_connect(options, "close", G_CALLBACK(on_options_closed), list);
  gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(view), nullptr);
  gtk_menu_popup_at_rect(GTK_MENU(menu), gtk_widget_get_window(GTK_WIDGET(view)), rect,
                         GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, event);
  return TRUE;
}

}  // namespace

void connect_option_menus(ViewEntry& entry) {
  g_signal_connect(entry.view, "show-option-menu", G_CALLBACK(on_show_option_menu), nullptr);
}

}  // namespace palimar::desktop
