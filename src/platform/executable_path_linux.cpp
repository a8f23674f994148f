/*
 * Finds the running program through the /proc/self/exe link and turns a failure into an empty
 * optional instead of an exception.
 */
#include "platform/executable_path.h"

namespace palimar::platform {

std::optional<std::filesystem::path> executable_dir() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  // canonical also requires that the file still exists.
  std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

}  // namespace palimar::platform
