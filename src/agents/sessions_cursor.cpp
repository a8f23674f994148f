// The Cursor IDE keeps agent transcripts below ~/.cursor/projects/<slug>/, where the slug
// is the project's path with every separator, and every other character that is not a
// letter or digit, written as "-" (home-ann-my-app for /home/ann/my-app or
// /home/ann/my.app). The text alone cannot tell "-" from "/", so the slug is matched
// against the folders that exist.

#include <algorithm>
#include <cctype>
#include <string>

#include "agents/folder_names.h"
#include "agents/sessions_files.h"
#include "agents/sessions_sources.h"
#include "agents/sessions_text.h"
#include "common/text.h"
#include "platform/known_folders.h"

namespace palimar::agents {

namespace {

constexpr size_t kMaxFiles = 80;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

void read_one(const fs::path& file, std::vector<AgentSession>& out) {
  uint64_t count = 0;
  std::string title;
  const bool opened =
      for_each_limited_line(file, LineLimits{262144, 500, false}, [&](std::string_view line) {
        auto obj = parse_json_object(line);
        if (!obj) return true;
        const std::string* role = string_member(*obj, "role");
        if (role == nullptr) return true;
        if (*role == "assistant") {
          ++count;
        } else if (*role == "user") {
          ++count;
          const Json* msg = member(*obj, "message");
          const Json* content = msg != nullptr ? member(*msg, "content") : nullptr;
          if (title.empty() && content != nullptr) {
            if (auto text = extract_message_text(*content)) title = user_query_title(*text);
          }
        }
        return true;
      });
  if (!opened || (title.empty() && count == 0)) return;
  AgentSession s = session_from_file(file, "cursor", "Cursor", title, "", count);
  const fs::path slug_dir = file.parent_path().parent_path().parent_path();
  const std::string slug =
      file.parent_path().has_parent_path() && file.parent_path().parent_path().has_parent_path()
          ? path_text(slug_dir.filename())
          : std::string();
  const auto decoded = resolve_cursor_slug(slug);
  if (!slug.empty()) {
    if (decoded) {
      s.cwd = *decoded;
      s.project = last_component(*decoded);
    } else {
      s.project = slug;
    }
  }
  out.push_back(std::move(s));
}

}  // namespace

std::optional<std::string> decode_cursor_slug(std::string_view slug) {
  if (slug.empty() || !is_ascii_letter(slug[0])) return std::nullopt;
  while (!slug.empty() && slug.front() == '-') slug.remove_prefix(1);
  return "/" + common::replace_all(slug, "-", "/");
}

namespace {

// A folder name as it appears in a slug.
std::string slug_form(std::string_view name) {
  return replace_code_points(
      name, [](char32_t cp) { return cp < 0x80 && std::isalnum(static_cast<int>(cp)) != 0; }, '-');
}

// Folders of `dir` whose slug forms are the start of `rest` up to one of its "-" (or all
// of it), the longest first, each tried in turn until the whole rest is matched.
// `budget` bounds the folders listed.
std::optional<fs::path> match_slug(const fs::path& dir, std::string_view rest, int& budget) {
  if (rest.empty()) return dir;
  if (--budget < 0) return std::nullopt;
  std::vector<std::pair<size_t, std::string>> candidates;
  for (const auto& name : list_entry_names(dir)) {
    const std::string form = slug_form(name);
    if (form.empty() || !rest.starts_with(form)) continue;
    if (rest.size() != form.size() && rest[form.size()] != '-') continue;
    if (!is_dir(dir / name)) continue;
    candidates.emplace_back(form.size(), name);
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [size, name] : candidates) {
    const std::string_view next = rest.substr(std::min(rest.size(), size + 1));
    if (auto hit = match_slug(dir / name, next, budget)) return hit;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> resolve_cursor_slug(std::string_view slug) {
  if (slug.empty() || !is_ascii_letter(slug[0])) return std::nullopt;
  int budget = 200;
  auto hit = match_slug("/", slug, budget);
  if (!hit) return std::nullopt;
  return path_text(*hit);
}

void read_cursor_sessions(std::vector<AgentSession>& out) {
  const fs::path root = platform::profile_dir() / ".cursor" / "projects";
  for (const auto& file : find_session_files(root, "jsonl", kMaxFiles)) read_one(file, out);
}

}  // namespace palimar::agents
