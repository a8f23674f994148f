#include "store/project_hooks.h"

#include "platform/executable_path.h"
#include "platform/trash.h"

namespace palimar::store {

ProjectHooks::ProjectHooks()
    : move_to_trash([](const std::filesystem::path& p) { return platform::move_to_trash(p); }),
      executable_dir([] { return platform::executable_dir(); }) {}

}  // namespace palimar::store
