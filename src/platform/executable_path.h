#pragma once
// Where the running program's own file lies.

#include <filesystem>
#include <optional>

namespace palimar::platform {

// The folder holding the running executable; none when it cannot be determined.
std::optional<std::filesystem::path> executable_dir();
// The running executable itself, links resolved; none when it cannot be determined.
std::optional<std::filesystem::path> executable_path();

}  // namespace palimar::platform
