/*
 * Turns a requested path into a canonical regular file below the store, and names a file's media
 * type by its extension. The path checks go from plain text tests to file system lookups, and the
 * first to fail decides the error.
 */
#include "app/attachment_scope.h"
#include "common/path_within.h"

#include <array>
#include <utility>

#include "app/embedded_assets.h"
#include "common/text.h"

namespace palimar::app {
namespace fs = std::filesystem;

Result<fs::path> resolve_attachment_file(const fs::path& root, std::string_view path) {
  // A NUL is refused because system calls take C strings and would cut the name there.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos)
    return make_error("not an absolute path");
  std::error_code ec;
  // The root is resolved too: with /att linked to /mnt/att, a file resolves to /mnt/att/a.png,
  // which is not within the unresolved /att.
  const fs::path root_c = fs::canonical(root, ec);
  if (ec) return make_error("no attachment store");
  const fs::path file = fs::canonical(fs::path(path), ec);
  if (ec) return make_error("not found");
  // Compared element by element: "/store-other" must not pass for "/store".
  if (!common::path_is_within(file, root_c)) return make_error("outside the attachment store");
  if (file == root_c || !fs::is_regular_file(file, ec)) return make_error("not a file");
  return file;
}

std::string attachment_content_type(const fs::path& file) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".bmp", "image/bmp"},
      {".avif", "image/avif"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
      {".mov", "video/quicktime"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
      {".pdf", "application/pdf"},
      {".txt", "text/plain; charset=utf-8"},
      {".md", "text/markdown; charset=utf-8"},
  }};
  // Only the last extension counts, in lower case: "A.TAR.PDF" gives ".pdf".
  const std::string ext = common::to_lower(file.extension().string());
  for (const auto& [e, type] : kTypes) {
    if (ext == e) return std::string(type);
  }
  return std::string(content_type_for(ext));
}

}  // namespace palimar::app
