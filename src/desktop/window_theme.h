#pragma once
// A window's own look: its title bar drawn by the toolkit (so the program, not the window
// manager, chooses its colours) in the caption, text and border colours it is given, and
// its light or dark preference. Only that window changes; the widget and the file dialogs
// keep the desktop's own setting.

#include <gtk/gtk.h>

#include <cstdint>
#include <string>

namespace palimar::desktop {

// Gives the window a title bar of its own; call before the window is first shown.
void install_title_bar(GtkWidget* window);

// Colours are 0x00BBGGRR. Replaces whatever the window was given before.
void apply_window_theme(GtkWidget* window, uint32_t caption, uint32_t text, uint32_t border,
                        bool dark);

// The name that popups of this window (a page's <select> list) carry, so that the
// window's colours reach them too.
std::string window_popup_name(GtkWidget* window);

}  // namespace palimar::desktop
