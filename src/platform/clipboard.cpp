/*
 * Stores copied text in a private file and passes it to the process-wide clipboard, which a mutex
 * guards because installing and copying can happen on different threads.
 */
#include "platform/clipboard.h"

#include <cstdlib>
#include <mutex>

#include "common/file_io.h"

namespace palimar::platform {
namespace {

std::mutex& mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<Clipboard>& installed() {
  static std::shared_ptr<Clipboard> c;
  return c;
}

}  // namespace

void install_clipboard(std::shared_ptr<Clipboard> clipboard) {
  std::lock_guard lock(mutex());
  installed() = std::move(clipboard);
}

std::filesystem::path clipboard_file_path() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An empty variable counts as unset.
  const std::filesystem::path dir =
      runtime && *runtime ? std::filesystem::path(runtime) : std::filesystem::temp_directory_path();
  return dir / "palimar-clipboard.txt";
}

void copy_text_to_clipboard(const std::string& text) {
  // The task can hold the report token: nobody else may read the file.
  if (!common::write_file_atomic(clipboard_file_path(), text, std::filesystem::perms(0600))) return;
  std::shared_ptr<Clipboard> c;
  {
    // Only the pointer is copied under the lock: set_text runs unlocked, and the copy keeps the
    // object alive if another is installed meanwhile.
    std::lock_guard lock(mutex());
    c = installed();
  }
  if (c) c->set_text(text);
}

}  // namespace palimar::platform
