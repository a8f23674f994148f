// The freedesktop trash through GIO: the item lands in the trash of its file system
// (for the home file system $XDG_DATA_HOME/Trash) with its .trashinfo record.
#include <gio/gio.h>

#include "platform/trash.h"

namespace palimar::platform {

Status move_to_trash(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  const gboolean ok = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (ok) return {};
  std::string message = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return make_error(std::move(message));
}

}  // namespace palimar::platform
