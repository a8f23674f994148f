// user-dirs.dirs's reader: any bytes; what it finds lies under the home folder or is an
// absolute path.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/known_folders.h"

using namespace palimar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const char* key : {"XDG_DESKTOP_DIR", "XDG_DOCUMENTS_DIR", "XDG_DOWNLOAD_DIR"}) {
    auto dir = platform::user_dir_from_text(text, key, "/home/u");
    if (dir && !dir->is_absolute()) std::abort();
  }
  return 0;
}
