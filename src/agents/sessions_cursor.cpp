// The Cursor IDE keeps agent transcripts below ~/.cursor/projects/<slug>/, where the slug
// is the project's path with every separator written as "-" (home-ann-shop for
// /home/ann/shop). A project whose own name holds "-" cannot be told apart; such a slug
// decodes to a path that does not exist and stays the project name.

#include <string>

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
  const auto decoded = decode_cursor_slug(slug);
  if (!slug.empty()) {
    if (decoded && exists_text(*decoded)) {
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

void read_cursor_sessions(std::vector<AgentSession>& out) {
  const fs::path root = platform::profile_dir() / ".cursor" / "projects";
  for (const auto& file : find_session_files(root, "jsonl", kMaxFiles)) read_one(file, out);
}

}  // namespace palimar::agents
