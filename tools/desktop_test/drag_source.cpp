// A window that hands out files by drag and drop, as a file manager does: the desktop
// suite presses on it and moves the pointer to the program's window, so the drop goes
// through the X drag protocol and WebKit's own drop handling. Test-only.
//
//   palimar-drag-source --at X,Y --out FILE PATH...
// The window sits at X,Y (160 x 160); FILE receives one line per finished drag, with the
// action the target took ("copy", "move", "link" or "none").
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Source {
  std::vector<std::string> uris;
  std::string out;
};

void on_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer user) {
  auto* source = static_cast<Source*>(user);
  std::vector<gchar*> list;
  for (auto& u : source->uris) list.push_back(u.data());
  list.push_back(nullptr);
  gtk_selection_data_set_uris(data, list.data());
}

void on_end(GtkWidget*, GdkDragContext* context, gpointer user) {
  auto* source = static_cast<Source*>(user);
  const GdkDragAction action = gdk_drag_context_get_selected_action(context);
  const char* name = action == GDK_ACTION_COPY   ? "copy"
                     : action == GDK_ACTION_MOVE ? "move"
                     : action == GDK_ACTION_LINK ? "link"
                                                 : "none";
  if (FILE* f = std::fopen(source->out.c_str(), "a")) {
    std::fprintf(f, "%s\n", name);
    std::fclose(f);
  }
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  Source source;
  int x = 0, y = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--at") == 0 && i + 1 < argc) {
      std::sscanf(argv[++i], "%d,%d", &x, &y);
    } else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
      source.out = argv[++i];
    } else if (gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr)) {
      source.uris.emplace_back(uri);
      g_free(uri);
    }
  }
  if (source.uris.empty() || source.out.empty()) {
    std::fprintf(stderr, "usage: palimar-drag-source --at X,Y --out FILE PATH...\n");
    return 2;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "palimar-drag-source");
  gtk_window_set_default_size(GTK_WINDOW(window), 160, 160);
  gtk_window_move(GTK_WINDOW(window), x, y);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag me"));
  gtk_container_add(GTK_CONTAINER(window), box);
  static const GtkTargetEntry kTargets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, kTargets, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), &source);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_end), &source);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
