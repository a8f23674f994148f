#pragma once
// Showing paths in the file manager and opening files with their default program.
// Network paths and paths that do not exist are refused before anything is started.

#include <filesystem>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace palimar::app {

// Directories anywhere; files only inside the data directory or one of the registered
// projects' folders (given in registry order).
Status open_path(std::string_view path, const std::vector<std::filesystem::path>& project_paths);
// Any existing local file with its default program; folders in the file manager.
// Executables and .desktop entries are refused, since opening them would run them.
Status open_file(std::string_view path);

}  // namespace palimar::app
