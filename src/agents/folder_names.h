#pragma once
// The entry names of a folder, for the scans that walk folders other programs own, and
// names rewritten for a file name or in the way another program spells them.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace palimar::agents {

// Entry names of a folder in listing order, without "." and ".."; empty when it cannot be
// listed.
std::vector<std::string> list_entry_names(const std::filesystem::path& folder);

// `name` with every code point for which `keep` is false written as `replacement`.
std::string replace_code_points(std::string_view name, bool (*keep)(char32_t), char replacement);

}  // namespace palimar::agents
