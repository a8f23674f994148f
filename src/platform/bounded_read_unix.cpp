/*
 * Hands the read to the shared file helper, passing path and cap through unchanged.
 */
#include "platform/bounded_read.h"

#include "common/file_io.h"

namespace palimar::platform {

std::optional<std::string> read_file_prefix(const std::filesystem::path& file, size_t max_bytes) {
  return common::read_regular_file_prefix(file, max_bytes);
}

}  // namespace palimar::platform
