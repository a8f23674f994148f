/*
 * Decides whether a download address is acceptable and which file name it yields. An address is
 * first broken into scheme, host, port and decoded path segments, and one that carries anything
 * more is rejected. The checks then compare those parts with the official base or with the GitHub
 * origin and release repository. A parse failure and a mismatch look alike to the caller: both
 * come back as false or an empty string.
 */
#include "app/update_trust.h"

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <vector>

#include "common/ascii_case.h"

namespace palimar::app {

namespace {

struct ParsedUrl {
  std::string scheme;
  std::string host;                   // lower case
  std::string port;                   // the default filled in
  std::vector<std::string> segments;  // decoded
};

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Copies the part and hands libcurl's buffer back through curl_free. An absent part gives nullopt,
// which parse_plain_url treats as failure for the parts it needs and as the wanted answer for
// those it forbids.
std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(u, part, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

bool is_loopback_literal(std::string_view host) {
  return host == "[::1]" || host == "::1" || host.starts_with("127.");
}

// A URL with nothing but scheme, host, port and a path whose segments are plain names.
std::optional<ParsedUrl> parse_plain_url(std::string_view url) {
  // The explicit length 5 keeps the leading NUL in the set; a view of the bare literal would be
  // empty. A NUL must be refused here because c_str() below would end the text there, and the
  // parser would see less than the caller holds.
  if (url.find_first_of(std::string_view("\0 \t\r\n", 5)) != std::string_view::npos)
    return std::nullopt;
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return std::nullopt;
  const std::string text(url);
  // Dot segments are kept as written so that they can be refused, not resolved away.
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK)
    return std::nullopt;
  ParsedUrl p;
  auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  auto host = url_part(u.get(), CURLUPART_HOST);
  auto port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  auto path = url_part(u.get(), CURLUPART_PATH);
  if (!scheme || !host || !port || !path) return std::nullopt;
  if (url_part(u.get(), CURLUPART_USER) || url_part(u.get(), CURLUPART_PASSWORD) ||
      url_part(u.get(), CURLUPART_OPTIONS) || url_part(u.get(), CURLUPART_QUERY) ||
      url_part(u.get(), CURLUPART_FRAGMENT) || url.find_first_of("?#") != std::string_view::npos)
    return std::nullopt;
  // The written scheme must already be lower case: the text is what gets fetched.
  if (!url.starts_with(*scheme + "://")) return std::nullopt;
  p.scheme = *scheme;
  p.host = common::to_lower_ascii(*host);
  p.port = *port;
  std::string_view rest(*path);
  if (!rest.starts_with('/')) return std::nullopt;
  rest.remove_prefix(1);
  // Splits before decoding, so an encoded slash cannot create a segment: "a%2Fb" decodes to "a/b"
  // and is refused below.
  for (;;) {
    const size_t slash = rest.find('/');
    std::string_view raw = rest.substr(0, slash);
    int len = 0;
    // A length of 0 makes libcurl measure the text itself. For a doubled slash that yields the
    // rest of the path, slash included, so it is still refused; a trailing slash yields an empty
    // segment, refused too.
    char* decoded = curl_easy_unescape(nullptr, raw.data(), static_cast<int>(raw.size()), &len);
    if (!decoded) return std::nullopt;
    // The length comes from len because "%00" decodes to a NUL, which must stay in seg for the
    // check below to find it.
    std::string seg(decoded, static_cast<size_t>(len));
    curl_free(decoded);
    if (seg.empty() || seg == "." || seg == ".." ||
        seg.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
      return std::nullopt;
    for (unsigned char c : seg) {
      if (c < 0x20 || c == 0x7f) return std::nullopt;
    }
    p.segments.push_back(std::move(seg));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return p;
}

bool scheme_allowed(const ParsedUrl& p, const UpdateSources& sources) {
  if (p.scheme == "https") return true;
  return p.scheme == "http" && sources.loopback_http && is_loopback_literal(p.host);
}

// The origin as scheme, lower-case host and port, from an origin or base text.
std::optional<ParsedUrl> parse_origin(std::string_view origin) {
  // The added "/x" supplies the non-empty segment that parse_plain_url insists on. An origin that
  // already ends in "/" becomes "//x" and is refused.
  auto p = parse_plain_url(std::string(origin) + "/x");
  if (p) p->segments.clear();
  return p;
}

bool same_origin(const ParsedUrl& a, const ParsedUrl& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

}  // namespace

bool is_update_asset_name(std::string_view name) {
  if (name.size() < kUpdateAssetSuffix.size() || name.size() > 120) return false;
  if (!name.ends_with(kUpdateAssetSuffix)) return false;
  return common::is_ascii_name(name, "-._");
}

// Looks at the origin and not at the path, so true does not mean the address names a release file;
// trusted_update_file checks that.
bool is_official_update_url(std::string_view url, const UpdateSources& sources) {
  auto base = update_server_base(sources.official_relay_url);
  if (!base) return false;
  auto origin = parse_origin(*base);
  auto p = parse_plain_url(url);
  return origin && p && scheme_allowed(*p, sources) && same_origin(*p, *origin);
}

std::string trusted_update_file(std::string_view url, const UpdateSources& sources) {
  auto p = parse_plain_url(url);
  if (!p || !scheme_allowed(*p, sources)) return {};
  // An address on the official origin is settled here: a wrong path is refused without trying the
  // GitHub form.
  if (is_official_update_url(url, sources)) {
    if (p->segments.size() == 2 && p->segments[0] == "app" && is_update_asset_name(p->segments[1]))
      return p->segments[1];
    return {};
  }
  auto github = parse_origin(sources.github_web_origin);
  const std::string& repo = sources.release_repository;
  const size_t slash = repo.find('/');
  if (!github || slash == std::string::npos || !same_origin(*p, *github)) return {};
  const auto& s = p->segments;
  // For repository "o/n", "/o/n/releases/download/v1/f" splits into six segments. The tag, s[4],
  // is free apart from the segment rules already applied.
  if (s.size() != 6 || s[0] != repo.substr(0, slash) || s[1] != repo.substr(slash + 1) ||
      s[2] != "releases" || s[3] != "download" || !is_update_asset_name(s[5]))
    return {};
  return s[5];
}

std::string encode_path_segment(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // A tag of "." or ".." would otherwise step out of its own path segment.
  const bool dots_only = text == "." || text == "..";
  for (unsigned char c : text) {
    if (dots_only && c == '.') {
      out += "%2E";
    } else if (common::is_ascii_alnum(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' ||
               c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      // A space (0x20) becomes "%20". The unsigned char matters: a negative char would index
      // before the start of hex.
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

}  // namespace palimar::app
