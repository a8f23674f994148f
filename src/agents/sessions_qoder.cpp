// The Qoder IDE and its edition Qoder CN keep agent conversations as JSON-lines files
// under ~/.qoder-cn/projects and ~/.qoder/projects.

#include <string>

#include "agents/sessions_files.h"
#include "agents/sessions_sources.h"
#include "agents/sessions_text.h"
#include "common/time.h"
#include "platform/known_folders.h"

namespace palimar::agents {
namespace {

constexpr size_t kMaxFiles = 80;

struct Row {
  fs::path root;
  const char* id;
  const char* name;
};

void read_one(const fs::path& file, const Row& row, std::vector<AgentSession>& out) {
  uint64_t count = 0;
  int64_t tokens = 0;
  std::vector<TimedTokens> timed;
  std::string title, cwd;
  const bool opened =
      for_each_limited_line(file, LineLimits{262144, 200, true}, [&](std::string_view line) {
        auto obj = parse_json_object(line);
        if (!obj) return true;
        const std::string* type = string_member(*obj, "type");
        const Json* msg = member(*obj, "message");
        const Json* usage = nullptr;
        if (msg != nullptr && msg->is_object() && msg->contains("usage")) {
          usage = member(*msg, "usage");
        } else {
          usage = member(*obj, "usage");
        }
        if (usage != nullptr && usage->is_object()) {
          int64_t used = 0;
          for (const char* k : {"input_tokens", "output_tokens", "cache_creation_input_tokens"})
            used = saturating_add(used, i64_member_or_zero(*usage, k));
          tokens = saturating_add(tokens, used);
          // Spent when the line says, whenever the file was last written.
          const std::string* when = string_member(*obj, "timestamp");
          if (auto at = when != nullptr ? common::parse_rfc3339(*when) : std::nullopt)
            add_timed_tokens(timed, common::to_unix_millis(*at) / 1000, used);
        }
        if (cwd.empty()) {
          const Json* dirs = member(*obj, "directories");
          if (type != nullptr && *type == "workspace-directories" && dirs != nullptr &&
              dirs->is_array() && !dirs->empty() && (*dirs)[0].is_string() &&
              !(*dirs)[0].get_ref<const std::string&>().empty()) {
            cwd = (*dirs)[0].get<std::string>();
          } else if (const std::string* c = string_member(*obj, "cwd");
                     c != nullptr && !c->empty()) {
            cwd = *c;
          }
        }
        if (type == nullptr) return true;
        if (*type == "assistant") {
          ++count;
        } else if (*type == "user") {
          ++count;
          const Json* content =
              msg != nullptr && msg->is_object() ? member(*msg, "content") : nullptr;
          if (title.empty() && content != nullptr) {
            if (auto text = extract_message_text(*content)) {
              std::string t = clean_session_title(*text);
              if (!t.empty() && t.find("system-reminder") == std::string::npos)
                title = std::move(t);
            }
          }
        }
        return true;
      });
  if (!opened || (title.empty() && count == 0)) return;
  AgentSession s = session_from_file(file, row.id, row.name, title, cwd, count);
  s.tokens = tokens;
  s.timed_tokens = std::move(timed);
  out.push_back(std::move(s));
}

}  // namespace

void read_qoder_sessions(std::vector<AgentSession>& out) {
  const fs::path home = platform::profile_dir();
  const Row rows[] = {
      {home / ".qoder-cn" / "projects", "qoder-cn", "Qoder CN"},
      {home / ".qoder" / "projects", "qoder", "Qoder"},
  };
  for (const auto& row : rows) {
    for (const auto& file : find_session_files(row.root, "jsonl", kMaxFiles))
      read_one(file, row, out);
  }
}

}  // namespace palimar::agents
