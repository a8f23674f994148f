#pragma once
// The entry names of a folder, for the scans that walk folders other programs own.

#include <filesystem>
#include <string>
#include <vector>

namespace palimar::agents {

// Entry names of a folder in listing order, without "." and ".."; empty when it cannot be
// listed.
std::vector<std::string> list_entry_names(const std::filesystem::path& folder);

}  // namespace palimar::agents
