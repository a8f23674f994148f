#pragma once
// The text rules of the gateway's addresses: project slugs for "/p/<slug>", splitting an
// upstream base URL, the upstream table of taken-over settings, and the report token.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gateway/hijack_state.h"

namespace palimar::gateway {

// A project's slug: ASCII letters lower-cased, digits kept, runs of anything else one
// "-", trimmed of "-", at most 48 characters; a hash of the text when nothing is left.
std::string slugify(std::string_view text);

struct UpstreamUrl {
  std::string origin;  // "<scheme>://<host>"
  std::string path;    // "" or "/..." without trailing "/"
};
// None when the text has no "<scheme>://<host>".
std::optional<UpstreamUrl> parse_upstream_url(std::string_view text);

// Slug -> origin for every entry with a slug whose original is a URL; later entries win.
std::map<std::string, std::string> upstream_table(const HijackState& state);

// True for the paths the Anthropic upstream serves.
bool is_anthropic_path(std::string_view path);

// 64 lowercase hex digits, made once per process from the system's random source.
const std::string& report_token();
// Compares in constant time, so the token cannot be guessed byte by byte.
bool report_token_matches(std::string_view presented);

// A project id and name as registered in projects.json (missing or unreadable: none).
struct ProjectRef {
  std::string id;
  std::string name;
};
std::vector<ProjectRef> load_project_refs();
// The same from the file's text; none when it is not a JSON array.
std::optional<std::vector<ProjectRef>> project_refs_from_text(std::string_view text);

}  // namespace palimar::gateway
