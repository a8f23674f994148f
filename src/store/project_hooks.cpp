#include "store/project_hooks.h"

#include "platform/executable_path.h"
#include "platform/trash.h"

namespace palimar::store {

Status ProjectHooks::move_to_trash(const std::filesystem::path& path) const {
  return platform::move_to_trash(path);
}

std::optional<std::filesystem::path> ProjectHooks::executable_dir() const {
  return platform::executable_dir();
}

}  // namespace palimar::store
