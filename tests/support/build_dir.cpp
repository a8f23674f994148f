#include "build_dir.h"

#include <cstdlib>

namespace palimar::testing {

std::filesystem::path build_dir() {
  if (const char* dir = std::getenv("PALIMAR_BINARY_DIR"); dir && *dir) return dir;
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
}

}  // namespace palimar::testing
