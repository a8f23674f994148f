#include "desktop/window_theme.h"

#include <gdk/gdkx.h>

#include <cstdio>
#include <string>

namespace palimar::desktop {
namespace {

constexpr const char* kProviderKey = "palimar-theme-provider";
constexpr const char* kFrameProviderKey = "palimar-frame-provider";

struct Colours {
  char caption[8];
  char text[8];
  char border[8];
};

void css_colour(uint32_t bbggrr, char out[8]) {
  std::snprintf(out, 8, "#%02x%02x%02x", bbggrr & 0xFF, (bbggrr >> 8) & 0xFF,
                (bbggrr >> 16) & 0xFF);
}

// Each window is known to the style sheet by a name of its own, so its rules reach the
// window and what it holds (the title bar, its buttons) and nothing else.
std::string css_name(GtkWidget* window) {
  const char* name = gtk_widget_get_name(window);
  if (name && std::string(name).rfind("palimar-window-", 0) == 0) return name;
  char made[48];
  std::snprintf(made, sizeof made, "palimar-window-%p", static_cast<void*>(window));
  gtk_widget_set_name(window, made);
  return made;
}

void remove_provider(gpointer data) {
  auto* provider = GTK_STYLE_PROVIDER(data);
  gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(), provider);
  g_object_unref(provider);
}

// The window's rules under `key`, at `priority`: setting them again drops the previous ones.
void set_window_rules(GtkWidget* window, const char* key, const std::string& css, guint priority) {
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), static_cast<gssize>(css.size()), nullptr);
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window),
                                            GTK_STYLE_PROVIDER(provider), priority);
  g_object_set_data_full(G_OBJECT(window), key, provider, remove_provider);
}

}  // namespace

void install_title_bar(GtkWidget* window) {
  GtkWidget* bar = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
  if (const char* title = gtk_window_get_title(GTK_WINDOW(window)))
    gtk_header_bar_set_title(GTK_HEADER_BAR(bar), title);
  gtk_widget_show(bar);
  gtk_window_set_titlebar(GTK_WINDOW(window), bar);

  // The frame's outline is part of what the toolkit counts around the window's content.
  // It is there, without its colour, before the window is first sized, so that the colours
  // the page sets later change no size: an outline that came with them while the window's
  // first size was still being settled took a pixel on each side from the page.
  // Below the theme's rules, which give the outline its colour.
  set_window_rules(window, kFrameProviderKey,
                   "#" + css_name(window) + " decoration { box-shadow: 0 0 0 1px transparent; }\n",
                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION - 1);
}

void apply_window_theme(GtkWidget* window, uint32_t caption, uint32_t text, uint32_t border,
                        bool dark) {
  Colours colours{};
  css_colour(caption, colours.caption);
  css_colour(text, colours.text);
  css_colour(border, colours.border);
  const std::string id = "#" + css_name(window);
  const std::string bar = id + " headerbar";
  std::string css;
  css += bar + ", " + id + " .titlebar { background: " + colours.caption +
         "; background-image: none; color: " + colours.text + "; border-color: " + colours.border +
         "; box-shadow: inset 0 -1px " + colours.border + "; }\n";
  css += bar + " .title, " + bar + " .subtitle, " + bar + " label { color: " + colours.text +
         "; text-shadow: none; }\n";
  css += bar + " button { color: " + colours.text +
         "; background: transparent; background-image: none; border-color: transparent; "
         "box-shadow: none; text-shadow: none; -gtk-icon-shadow: none; }\n";
  css += bar + " button:hover { background: " + std::string(colours.border) + "; }\n";
  css += bar + " button image { color: " + std::string(colours.text) + "; }\n";
  // Without a compositor the frame is the window's own edge: the border colour around a
  // margin of the caption colour (the part the pointer resizes by).
  css += id + ".solid-csd { border: 1px solid " + std::string(colours.border) +
         "; box-shadow: inset 0 0 0 4px " + colours.caption + "; }\n";
  css += id + " decoration { box-shadow: 0 0 0 1px " + std::string(colours.border) +
         "; border-color: " + colours.border + "; }\n";

  // The page's <select> lists open in a popup of their own (see option_menu.cpp).
  const std::string popup = "#" + window_popup_name(window);
  css += popup + " { background: " + std::string(colours.caption) + "; color: " + colours.text +
         "; border: 1px solid " + colours.border + "; }\n";
  css += popup + " menuitem { color: " + std::string(colours.text) + "; }\n";
  css += popup + " menuitem:hover { background: " + std::string(colours.border) +
         "; color: " + colours.text + "; }\n";

  set_window_rules(window, kProviderKey, css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  // Window managers that draw frames read the variant from the window itself.
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (gdk && GDK_IS_X11_WINDOW(gdk))
    gdk_x11_window_set_theme_variant(gdk, const_cast<char*>(dark ? "dark" : "light"));
}

std::string window_popup_name(GtkWidget* window) { return css_name(window) + "-popup"; }

}  // namespace palimar::desktop
