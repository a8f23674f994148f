#include "desktop/main_loop.h"

#include <glib.h>
#include <unistd.h>

namespace palimar::desktop {
namespace {

gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// GTK is set up by the program's main(), so its thread is the process's first one.
bool on_toolkit_thread() { return ::gettid() == ::getpid(); }

}  // namespace

void run_on_main(std::function<void()> fn) {
  // Not g_main_context_invoke: it runs the function on the caller's thread whenever no
  // loop holds the context, so a reply or an event sent while the program starts or
  // quits touched the windows from a worker thread beside the toolkit's own.
  if (on_toolkit_thread()) {
    fn();
    return;
  }
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, new std::function<void()>(std::move(fn)),
                        free_posted);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace palimar::desktop
