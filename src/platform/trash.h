#pragma once
// Moving files and folders to the desktop's trash, where the user can restore them.

#include <filesystem>

#include "common/result.h"

namespace palimar::platform {

// Moves `path` (a file or a whole folder) to the user's trash. The error is the
// desktop's own text when the item could not be moved; then nothing was moved.
Status move_to_trash(const std::filesystem::path& path);

}  // namespace palimar::platform
