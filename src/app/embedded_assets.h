#pragma once
// The web page compiled into the program. find_asset answers a request path of the
// application origin the way the web view needs it: the bytes, their content type and,
// for HTML pages, the Content-Security-Policy header. A path that names no file
// answers the entry page, so a page-side route or a stray favicon request never 404s.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace palimar::app {

struct AssetResponse {
  std::string path;          // the table key that answered ("/index.html" for fallbacks)
  std::string body;          // inflated bytes, or the gzip stream when `gzip` is set
  bool gzip = false;         // body is gzip-encoded (send "Content-Encoding: gzip")
  std::string content_type;  // exact Content-Type header value
  std::string csp;           // Content-Security-Policy header value; empty for non-pages
};

// `path` may carry a query or fragment ("/?token=…#widget"); both are ignored.
// With accept_gzip the stored stream is answered as it is, else it is inflated.
// Nothing only when the table holds no entry page (a broken build).
std::optional<AssetResponse> find_asset(std::string_view path, bool accept_gzip = false);

// The policy attached to pages: fixed directives plus the bundle's script hash.
std::string content_security_policy();

// Content type by file extension; "application/octet-stream" when unknown.
std::string_view content_type_for(std::string_view path);

// Every request path in the table, sorted.
std::vector<std::string> embedded_asset_paths();

}  // namespace palimar::app
