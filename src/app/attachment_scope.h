#pragma once
// Which local files a page may load through the attachment address. Only regular files
// below the attachment store qualify, judged on canonical paths (symlinks resolved, no
// "." or ".."), so neither a crafted path nor a link inside the store reaches elsewhere.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace palimar::app {

// `path` is the requested path as the page meant it (already percent-decoded once).
// The canonical file, or an error when it is missing, not a regular file, or outside
// the canonical `root`.
Result<std::filesystem::path> resolve_attachment_file(const std::filesystem::path& root,
                                                      std::string_view path);

// Content type for an attachment by its extension; "application/octet-stream" when unknown.
std::string attachment_content_type(const std::filesystem::path& file);

}  // namespace palimar::app
