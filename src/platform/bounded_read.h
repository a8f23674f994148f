#pragma once
// Reads of files that other programs own: only regular files (a FIFO or device under a
// scanned folder must not block or flood detection), and never more than a cap.

#include <filesystem>
#include <optional>
#include <string>

namespace palimar::platform {

// Up to `max_bytes` of the file; none when it is not a regular file or cannot be read.
std::optional<std::string> read_file_prefix(const std::filesystem::path& file, size_t max_bytes);

}  // namespace palimar::platform
