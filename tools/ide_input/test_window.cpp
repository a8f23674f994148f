// A stand-in IDE for the IDE input helper's suite: GTK windows with a chat entry named
// "Ask AI" above a wide code view (so only the name makes the entry the better pick).
// Every Enter in an entry appends "<window title>|<entry name>|<text>" and a newline to the
// --out file.
//
//   --mode confirm  the entry empties itself on Enter, as a chat box that sent its message
//   --mode keep     the entry keeps its text on Enter
//   --mode none     no editable element at all
//   --mode steal    a second entry ("Terminal") takes the focus right after the chat entry
//                   gets it, as a user clicking elsewhere would
//   --mode steal-late  the same, but only once text has arrived in the chat entry
//   --title T       window title (repeat for more windows in the one process)
//   --ready FILE    written once every window is on screen

#include <atk/atk.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string g_mode = "confirm";
std::string g_out;

void record(GtkEntry* entry, const char* title) {
  FILE* f = std::fopen(g_out.c_str(), "a");
  if (!f) return;
  const char* name = atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(entry)));
  std::fprintf(f, "%s|%s|%s\n", title, name ? name : "", gtk_entry_get_text(entry));
  std::fclose(f);
}

void on_activate(GtkEntry* entry, gpointer title) {
  record(entry, static_cast<const char*>(title));
  if (g_mode != "keep") gtk_entry_set_text(entry, "");
}

gboolean steal_focus(gpointer other) {
  gtk_widget_grab_focus(GTK_WIDGET(other));
  return G_SOURCE_REMOVE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer other) {
  g_timeout_add(50, steal_focus, other);
  return FALSE;
}

void on_changed(GtkEditable* editable, gpointer other) {
  if (gtk_entry_get_text_length(GTK_ENTRY(editable)) > 0) g_timeout_add(50, steal_focus, other);
}

GtkWidget* named_entry(const char* name, const char* title) {
  GtkWidget* entry = gtk_entry_new();
  atk_object_set_name(gtk_widget_get_accessible(entry), name);
  gtk_widget_set_size_request(entry, 400, -1);
  g_signal_connect(entry, "activate", G_CALLBACK(on_activate), const_cast<char*>(title));
  return entry;
}

void build_window(const char* title) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_add(GTK_CONTAINER(window), box);
  if (g_mode == "none") {
    gtk_box_pack_start(GTK_BOX(box), gtk_label_new("no input here"), TRUE, TRUE, 0);
    gtk_widget_show_all(window);
    return;
  }
  GtkWidget* chat = named_entry("Ask AI", title);
  gtk_box_pack_start(GTK_BOX(box), chat, FALSE, FALSE, 0);
  GtkWidget* code = gtk_text_view_new();
  atk_object_set_name(gtk_widget_get_accessible(code), "Editor");
  gtk_widget_set_size_request(code, 780, 400);
  gtk_box_pack_start(GTK_BOX(box), code, TRUE, TRUE, 0);
  if (g_mode == "steal" || g_mode == "steal-late") {
    GtkWidget* other = named_entry("Terminal", title);
    gtk_box_pack_start(GTK_BOX(box), other, FALSE, FALSE, 0);
    if (g_mode == "steal") {
      g_signal_connect(chat, "focus-in-event", G_CALLBACK(on_focus_in), other);
    } else {
      g_signal_connect(chat, "changed", G_CALLBACK(on_changed), other);
    }
  }
  gtk_widget_show_all(window);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  std::vector<std::string> titles;
  std::string ready;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--mode") g_mode = argv[i + 1];
    if (key == "--out") g_out = argv[i + 1];
    if (key == "--title") titles.emplace_back(argv[i + 1]);
    if (key == "--ready") ready = argv[i + 1];
  }
  if (titles.empty()) titles.emplace_back("Stand-in IDE");
  // Titles live as long as the windows that point at them.
  static std::vector<std::string> kept = titles;
  for (const auto& t : kept) build_window(t.c_str());
  while (gtk_events_pending()) gtk_main_iteration();
  if (!ready.empty()) {
    if (FILE* f = std::fopen(ready.c_str(), "w")) std::fclose(f);
  }
  gtk_main();
  return 0;
}
