#pragma once
// A window's own look: its title bar drawn by the toolkit (so the program, not the window
// manager, chooses its colours) in the caption, text and border colours it is given, and
// its light or dark preference. Only that window changes; the widget and the file dialogs
// keep the desktop's own setting.

#include <gtk/gtk.h>

#include <cstdint>

namespace palimar::desktop {

// Gives the window a title bar of its own; call before the window is first shown.
void install_title_bar(GtkWidget* window);

// Colours are 0x00BBGGRR. Replaces whatever the window was given before.
void apply_window_theme(GtkWidget* window, uint32_t caption, uint32_t text, uint32_t border,
                        bool dark);

// Whether the window was last given the dark preference.
bool window_prefers_dark(GtkWidget* window);

// The window's colours as CSS ("#rrggbb"): the caption (background) and the text.
struct WindowColours {
  char caption[8];
  char text[8];
  char border[8];
};
// The colours the window was last given, or none (false) before the first theme.
bool window_colours(GtkWidget* window, WindowColours* out);

}  // namespace palimar::desktop
