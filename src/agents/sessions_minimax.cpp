// MiniMax Code keeps one folder per session under ~/.minimax/sessions with a "workspace"
// folder inside. There is no conversation log: a session is described by its folders and
// by the heading of its newest Markdown file.

#include <string>

#include "agents/sessions_files.h"
#include "agents/sessions_sources.h"
#include "common/text.h"
#include "platform/known_folders.h"

namespace palimar::agents {
namespace {

constexpr size_t kMaxEntries = 200;
constexpr size_t kHeadingLines = 40;
constexpr size_t kHeadingBytes = 1u << 20;

std::string markdown_title(const fs::path& workspace) {
  fs::path newest;
  int64_t newest_time = 0;
  bool found = false;
  for (const auto& e : list_entries(workspace)) {
    if (!is_regular(e.path())) continue;
    const std::string name = e.path().filename().native();
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 ||
        common::to_lower(std::string_view(name).substr(dot + 1)) != "md")
      continue;
    const auto stamp = file_stamp(e.path());
    const int64_t t = stamp ? stamp->mtime_ns : 0;
    if (!found || t > newest_time) {
      newest = e.path();
      newest_time = t;
      found = true;
    }
  }
  if (!found) return {};
  // Only the heading lines are looked at, so only they are read.
  auto data = platform::read_file_prefix(newest, kHeadingBytes);
  if (!data) return {};
  std::string_view rest(*data);
  for (size_t i = 0; i < kHeadingLines && !rest.empty(); ++i) {
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!common::is_valid_utf8(line)) return {};
    line = common::trim(line);
    if (!line.starts_with("# ")) continue;
    const std::string_view heading = common::trim(line.substr(2));
    if (!heading.empty()) return common::truncate_code_points(heading, 70);
  }
  return {};
}

}  // namespace

void read_minimax_sessions(std::vector<AgentSession>& out) {
  const fs::path root = platform::profile_dir() / ".minimax" / "sessions";
  for (const auto& entry : list_entries(root, kMaxEntries)) {
    if (!is_dir(entry.path())) continue;
    const fs::path workspace = entry.path() / "workspace";
    if (!is_dir(workspace)) continue;
    const std::string heading = markdown_title(workspace);
    const auto names = visible_subdirectories(workspace);
    AgentSession s;
    s.id = path_text(entry.path().filename());
    s.agent_id = "minimax-code";
    s.agent = "MiniMax Code";
    if (names.size() == 1) {
      s.project = names[0];
      s.title = heading.empty() ? "MiniMax 会话 · " + names[0] : heading;
    } else if (!heading.empty()) {
      s.project = heading;
      s.title = heading;
    } else {
      s.project = "MiniMax";
      s.title = "MiniMax 会话 · MiniMax";
    }
    s.cwd = path_text(workspace);
    s.updated_at = file_modified_rfc3339(entry.path());
    s.source = path_text(entry.path());
    out.push_back(std::move(s));
  }
}

}  // namespace palimar::agents
