/*
 * Turns a request path into a table key, finds the table row through a chain of fallbacks, and
 * answers its gzip stream as stored or inflated. The content type and the page policy are then
 * chosen from the row that answered, not from the path that was asked for. Calls share only
 * constant generated data, so they need no lock and no order.
 */
#include "app/embedded_assets.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <utility>

#include "app/embedded_asset_table.h"

namespace palimar::app {
namespace {

using generated::EmbeddedAsset;

// The size test comes first because the subtraction is unsigned and would wrap for a text shorter
// than the tail.
bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Exact, case-sensitive scan; the pointer leads into the static table, so the caller frees
// nothing.
const EmbeddedAsset* lookup(std::string_view key) {
  for (std::size_t i = 0; i < generated::kAssetCount; ++i) {
    if (key == generated::kAssets[i].path) return &generated::kAssets[i];
  }
  return nullptr;
}

// Request path to table key: query and fragment dropped, "/" and "\" both separate,
// empty and "." components vanish. No file system is touched, so ".." only fails to match.
std::string key_of(std::string_view path) {
  const auto cut = path.find_first_of("?#");
  if (cut != std::string_view::npos) path = path.substr(0, cut);
  std::string key;
  std::size_t start = 0;
  // "<=" lets the part after the last separator be read, even an empty one.
  // "/assets//./app.js?v=2" becomes "/assets/app.js", while "/" and "?v=2" leave no part and
  // become "/index.html".
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const auto part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      key += '/';
      key += part;
    }
    start = end + 1;
  }
  return key.empty() ? std::string("/index.html") : key;
}

std::optional<std::string> inflate_gzip(const EmbeddedAsset& asset) {
  std::string out(asset.raw_size, '\0');
  z_stream stream{};
  // 15 is zlib's largest window and the added 16 makes it expect a gzip header and trailer, not a
  // zlib one.
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return std::nullopt;
  stream.next_in = const_cast<unsigned char*>(asset.data);
  stream.avail_in = static_cast<uInt>(asset.size);
  stream.next_out = reinterpret_cast<unsigned char*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&stream, Z_FINISH);
  // The buffer has exactly raw_size bytes, so a longer file never reaches the stream's end and a
  // shorter one misses the total; both are refused. The state is released before either result is
  // returned.
  const bool whole = rc == Z_STREAM_END && stream.total_out == asset.raw_size;
  inflateEnd(&stream);
  if (!whole) return std::nullopt;
  return out;
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
  }};
  // The dot is part of each ending, so ".mjs" does not match ".js". Case counts: "/A.PNG" is
  // answered as octet-stream.
  for (const auto& [ext, type] : kTypes) {
    if (ends_with(path, ext)) return type;
  }
  return "application/octet-stream";
}

std::string content_security_policy() {
  // The page fetches nothing from elsewhere. "palimar-asset:" serves attachment
  // previews in the desktop shell; calls there go through WebKit's message channel,
  // and the test host's loopback bridge shares the page's origin ('self').
  std::string script_src = "'self'";
  // script-src has no 'unsafe-inline', so an inline script runs only when its hash is listed here.
  if (generated::kScriptHashes[0] != '\0') {
    script_src += ' ';
    script_src += generated::kScriptHashes;
  }
  return "default-src 'self'; script-src " + script_src +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: palimar-asset:; "
         "font-src 'self' data:; media-src 'self' data: blob: palimar-asset:; connect-src 'self'";
}

std::optional<AssetResponse> find_asset(std::string_view path, bool accept_gzip) {
  const std::string key = key_of(path);
  const EmbeddedAsset* asset = lookup(key);
  // "/settings" tries "/settings", "/settings.html", "/settings/index.html" and then
  // "/index.html". A missing script therefore gets the entry page with an HTML type.
  if (asset == nullptr) asset = lookup(key + ".html");
  if (asset == nullptr) asset = lookup(key + "/index.html");
  if (asset == nullptr) asset = lookup("/index.html");
  if (asset == nullptr) return std::nullopt;

  AssetResponse response;
  response.path = asset->path;
  response.content_type = std::string(content_type_for(response.path));
  if (ends_with(response.path, ".html")) response.csp = content_security_policy();
  if (accept_gzip) {
    response.body.assign(reinterpret_cast<const char*>(asset->data), asset->size);
    response.gzip = true;
  } else {
    auto body = inflate_gzip(*asset);
    // A stream that does not inflate whole answers nothing, rather than a cut body.
    if (!body) return std::nullopt;
    response.body = std::move(*body);
  }
  return response;
}

std::vector<std::string> embedded_asset_paths() {
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < generated::kAssetCount; ++i)
    paths.emplace_back(generated::kAssets[i].path);
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace palimar::app
