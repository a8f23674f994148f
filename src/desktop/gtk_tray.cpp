// The tray. Panels that host StatusNotifierItems get the indicator: the indicator library
// answers no Activate there (a left click opens the menu), so the workbench is also on the
// item's secondary activation (a middle click). Where the tray is an XEmbed one, the
// library falls back to a status icon; ours takes that icon's left click for the
// workbench and keeps the menu on the right button.
#include <libayatana-appindicator/app-indicator.h>

#include "desktop/gtk_shell_impl.h"
#include "platform/executable_path.h"

namespace palimar::desktop {
namespace {

struct TrayIndicator {
  AppIndicator parent;
};
struct TrayIndicatorClass {
  AppIndicatorClass parent_class;
};

GType tray_indicator_get_type();
// The class is registered once per process and outlives every shell.
G_DEFINE_TYPE(TrayIndicator, tray_indicator, APP_INDICATOR_TYPE)

constexpr const char* kShowKey = "palimar-show";
constexpr const char* kMenuKey = "palimar-menu";

void run_callback(gpointer data) { (*static_cast<std::function<void()>*>(data))(); }

void on_icon_activate(GtkStatusIcon*, gpointer indicator) {
  if (gpointer show = g_object_get_data(G_OBJECT(indicator), kShowKey)) run_callback(show);
}

void on_icon_popup(GtkStatusIcon*, guint, guint, gpointer indicator) {
  if (auto* menu = static_cast<GtkMenu*>(g_object_get_data(G_OBJECT(indicator), kMenuKey)))
    gtk_menu_popup_at_pointer(menu, nullptr);
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
GtkStatusIcon* tray_fallback(AppIndicator* indicator) {
  auto* parent = APP_INDICATOR_CLASS(tray_indicator_parent_class);
  GtkStatusIcon* icon = parent->fallback ? parent->fallback(indicator) : nullptr;
  if (!icon) return nullptr;
  const guint activate = g_signal_lookup("activate", GTK_TYPE_STATUS_ICON);
  const guint popup = g_signal_lookup("popup-menu", GTK_TYPE_STATUS_ICON);
  g_signal_handlers_disconnect_matched(icon, G_SIGNAL_MATCH_ID, activate, 0, nullptr, nullptr,
                                       nullptr);
  g_signal_connect(icon, "activate", G_CALLBACK(on_icon_activate), indicator);
  if (g_signal_handler_find(icon, G_SIGNAL_MATCH_ID, popup, 0, nullptr, nullptr, nullptr) == 0)
    g_signal_connect(icon, "popup-menu", G_CALLBACK(on_icon_popup), indicator);
  return icon;
}
G_GNUC_END_IGNORE_DEPRECATIONS

void tray_indicator_class_init(TrayIndicatorClass* klass) {
  APP_INDICATOR_CLASS(klass)->fallback = tray_fallback;
}

void tray_indicator_init(TrayIndicator*) {}

void on_tray_item(GtkMenuItem*, gpointer data) { run_callback(data); }

}  // namespace

Status GtkShell::create_tray(std::function<void()> on_show, std::function<void()> on_quit) {
  impl_->on_tray_show = std::move(on_show);
  impl_->on_tray_quit = std::move(on_quit);
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* show = gtk_menu_item_new_with_label("打开工作台");
  GtkWidget* quit = gtk_menu_item_new_with_label("退出 Palimar");
  if (!menu || !show || !quit) return make_error("创建托盘菜单失败");
  g_signal_connect(show, "activate", G_CALLBACK(on_tray_item), &impl_->on_tray_show);
  g_signal_connect(quit, "activate", G_CALLBACK(on_tray_item), &impl_->on_tray_quit);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), show);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
  gtk_widget_show_all(menu);
  auto* indicator = static_cast<AppIndicator*>(
      g_object_new(tray_indicator_get_type(), "id", "palimar-tray", "category", "ApplicationStatus",
                   "icon-name", kIconName, nullptr));
  if (!indicator) return make_error("创建托盘图标失败");
  g_object_set_data(G_OBJECT(indicator), kShowKey, &impl_->on_tray_show);
  g_object_set_data(G_OBJECT(indicator), kMenuKey, menu);
  // The tray host looks the name up itself; tell it where an unlisted prefix keeps it.
  if (auto dir = platform::executable_dir())
    app_indicator_set_icon_theme_path(indicator, (*dir / ".." / "share" / "icons").c_str());
  app_indicator_set_title(indicator, "Palimar");
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_secondary_activate_target(indicator, show);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  impl_->indicator = G_OBJECT(indicator);
  return {};
}

}  // namespace palimar::desktop
