// WorkBuddy, WorkBuddy AI and the CodeBuddy IDE keep conversation logs as JSON-lines
// files in per-project folders.

#include <set>
#include <string>

#include "agents/sessions_files.h"
#include "agents/sessions_sources.h"
#include "agents/sessions_text.h"
#include "agents/sessions_tokens.h"
#include "common/text.h"
#include "platform/known_folders.h"

namespace palimar::agents {
namespace {

constexpr size_t kMaxFiles = 80;
constexpr size_t kTokenFiles = 24;

struct Root {
  fs::path path;
  const char* id;
  const char* name;
};

// Title of one user message; the workspace folder line updates `workspace` on the way.
std::string title_from_user_text(const std::string& text, std::string& workspace) {
  constexpr std::string_view kFolder = "Workspace Folder:";
  if (const size_t at = text.find(kFolder); at != std::string::npos) {
    std::string_view rest = std::string_view(text).substr(at + kFolder.size());
    rest = rest.substr(0, rest.find('\n'));
    if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
    workspace = std::string(common::trim(rest));
  }
  std::string_view candidate = text;
  constexpr std::string_view kReminderEnd = "</system-reminder>";
  if (auto q = user_query_part(text)) {
    candidate = *q;
  } else if (const size_t end = text.rfind(kReminderEnd); end != std::string::npos) {
    candidate = std::string_view(text).substr(end + kReminderEnd.size());
  }
  std::string title = clean_session_title(candidate);
  if (!title.empty()) return title;
  if (text.find("<system-reminder") != std::string::npos) return {};
  return clean_session_title(text);
}

void read_one(const fs::path& file, size_t position, const Root& root,
              std::vector<AgentSession>& out) {
  uint64_t count = 0;
  std::string title, workspace;
  const bool opened =
      for_each_limited_line(file, LineLimits{262144, 400, true}, [&](std::string_view line) {
        auto obj = parse_json_object(line);
        if (!obj) return true;
        const std::string* type = string_member(*obj, "type");
        if (type == nullptr || *type != "message") return true;
        const std::string* role = string_member(*obj, "role");
        if (role == nullptr) return true;
        if (*role == "assistant") {
          ++count;
        } else if (*role == "user") {
          ++count;
          if (title.empty()) {
            const Json* content = member(*obj, "content");
            if (auto text = content != nullptr ? extract_message_text(*content) : std::nullopt)
              title = title_from_user_text(*text, workspace);
          }
        }
        return true;
      });
  if (!opened || (title.empty() && count == 0)) return;
  AgentSession s = session_from_file(file, root.id, root.name, title, workspace, count);
  if (s.project.empty()) s.project = last_component(path_text(file.parent_path()));
  s.tokens = position < kTokenFiles ? cached_file_tokens(file, max_provider_usage_tokens) : 0;
  out.push_back(std::move(s));
}

}  // namespace

void read_workbuddy_sessions(std::vector<AgentSession>& out) {
  const fs::path home = platform::profile_dir();
  const Root roots[] = {
      {home / ".workbuddy" / "projects", "workbuddy", "WorkBuddy"},
      {platform::app_data_dir() / "WorkBuddy" / "projects", "workbuddy", "WorkBuddy"},
      {platform::local_app_data_dir() / "WorkBuddy" / "projects", "workbuddy", "WorkBuddy"},
      {home / ".workbuddy-ai" / "projects", "workbuddy-ai", "WorkBuddy AI"},
      {home / ".codebuddy" / "projects", "codebuddy", "CodeBuddy"},
      {platform::app_data_dir() / "CodeBuddy" / "projects", "codebuddy", "CodeBuddy"},
      {platform::local_app_data_dir() / "CodeBuddy" / "projects", "codebuddy", "CodeBuddy"},
  };
  std::set<std::string> seen;
  for (const auto& root : roots) {
    if (!is_dir_no_link(root.path)) continue;
    if (!seen.insert(common::to_lower(path_text(root.path))).second) continue;
    const auto files = find_session_files(root.path, "jsonl", kMaxFiles);
    for (size_t i = 0; i < files.size(); ++i) read_one(files[i], i, root, out);
  }
}

}  // namespace palimar::agents
