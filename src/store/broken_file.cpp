#include "store/broken_file.h"

#include <string>

#include "common/clock.h"
#include "common/file_io.h"
#include "common/time.h"

namespace palimar::store {

fs::path unique_stamped_path(const fs::path& dir, std::string_view prefix, std::string_view stamp,
                             std::string_view suffix) {
  const std::string base = std::string(prefix) + std::string(stamp);
  fs::path candidate = dir / (base + std::string(suffix));
  std::error_code ec;
  for (int n = 1; fs::symlink_status(candidate, ec).type() != fs::file_type::not_found; ++n) {
    candidate = dir / (base + "_" + std::to_string(n) + std::string(suffix));
  }
  return candidate;
}

Status move_aside_broken(const fs::path& path, std::string_view stem) {
  const std::string stamp = common::format_local(common::clock().now(), common::kStampMillis);
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const fs::path target = unique_stamped_path(dir, std::string(stem) + ".broken-", stamp, "");
  return common::rename_replacing(path, target);
}

}  // namespace palimar::store
