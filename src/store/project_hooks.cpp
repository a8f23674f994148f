#include "store/project_hooks.h"

#include <mutex>

#include "platform/executable_path.h"
#include "platform/trash.h"

namespace palimar::store {

ProjectHooks::ProjectHooks()
    : move_to_trash([](const std::filesystem::path& p) { return platform::move_to_trash(p); }),
      executable_dir([] { return platform::executable_dir(); }) {}

namespace {

std::mutex& hooks_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<const ProjectHooks>& hooks_slot() {
  static std::shared_ptr<const ProjectHooks> slot = std::make_shared<const ProjectHooks>();
  return slot;
}

}  // namespace

std::shared_ptr<const ProjectHooks> project_hooks() {
  std::lock_guard lock(hooks_mutex());
  return hooks_slot();
}

void set_project_hooks(ProjectHooks hooks) {
  auto next = std::make_shared<const ProjectHooks>(std::move(hooks));
  std::lock_guard lock(hooks_mutex());
  hooks_slot() = std::move(next);
}

void update_project_hooks(const std::function<void(ProjectHooks&)>& edit) {
  std::lock_guard lock(hooks_mutex());
  ProjectHooks next = *hooks_slot();
  edit(next);
  hooks_slot() = std::make_shared<const ProjectHooks>(std::move(next));
}

}  // namespace palimar::store
