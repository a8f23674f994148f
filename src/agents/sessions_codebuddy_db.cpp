// The CodeBuddy IDE keeps an index of its conversations in "codebuddy-sessions.vscdb", a
// key-value table in the style of an editor's state database; every copy found is read.

#include <set>
#include <string>

#include "agents/sessions_files.h"
#include "agents/sessions_sources.h"
#include "agents/sessions_text.h"
#include "common/sqlite_readonly.h"
#include "common/text.h"
#include "platform/known_folders.h"

namespace palimar::agents {

void read_codebuddy_db_sessions(std::vector<AgentSession>& out) {
  const fs::path candidates[] = {
      platform::app_data_dir() / "CodeBuddy CN" / "codebuddy-sessions.vscdb",
      platform::app_data_dir() / "CodeBuddy" / "codebuddy-sessions.vscdb",
      platform::local_app_data_dir() / "CodeBuddy" / "codebuddy-sessions.vscdb",
      platform::profile_dir() / ".codebuddy" / "codebuddy-sessions.vscdb",
  };
  std::set<std::string> seen;
  for (const auto& path : candidates) {
    if (!is_regular_no_link(path)) continue;
    auto db = common::SqliteReadonly::open(path, kSessionDbBusyTimeout);
    if (!db) continue;
    auto stmt = db->prepare("SELECT value FROM ItemTable WHERE key LIKE 'session:%' LIMIT 200");
    if (!stmt) continue;
    const std::string source = path_text(path);
    while (true) {
      auto row = stmt->step();
      if (!row || !*row) break;
      auto value = stmt->text(0);
      if (!value) continue;
      auto obj = parse_json_object(*value);
      if (!obj) continue;
      const std::string* cwd = string_member(*obj, "cwd");
      if (cwd == nullptr || !is_existing_dir_text(*cwd)) continue;
      const std::string* id = string_member(*obj, "conversationId");
      if (id == nullptr || id->empty() || !seen.insert(*id).second) continue;
      AgentSession s;
      s.id = *id;
      s.agent_id = "codebuddy";
      s.agent = "CodeBuddy";
      const std::string* title = string_member(*obj, "title");
      const std::string trimmed =
          title != nullptr ? std::string(common::trim(*title)) : std::string();
      s.title = trimmed.empty() ? "CodeBuddy 会话" : trimmed;
      s.project = last_component(*cwd);
      s.cwd = *cwd;
      const Json* updated = member(*obj, "updatedAt");
      s.updated_at = millis_to_local_rfc3339(updated != nullptr ? as_i64(*updated).value_or(0) : 0);
      s.source = source;
      out.push_back(std::move(s));
    }
  }
}

}  // namespace palimar::agents
