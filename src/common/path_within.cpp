#include "common/path_within.h"

namespace palimar::common {

bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty() && std::next(b) == base.end()) break;  // the trailing separator
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

}  // namespace palimar::common
