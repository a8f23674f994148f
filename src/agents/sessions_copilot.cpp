// The Copilot command-line agent keeps its sessions in ~/.copilot/session-store.db.

#include <map>
#include <string>

#include "agents/sessions_files.h"
#include "agents/sessions_sources.h"
#include "common/sqlite_readonly.h"
#include "common/text.h"
#include "platform/known_folders.h"

namespace palimar::agents {
void read_copilot_sessions(std::vector<AgentSession>& out) {
  const fs::path path = platform::profile_dir() / ".copilot" / "session-store.db";
  if (!is_regular(path)) return;
  auto db = common::SqliteReadonly::open(path, kCopilotBusyTimeout);
  if (!db) return;
  const auto turns =
      common::count_by_key(*db, "SELECT session_id, COUNT(*) FROM turns GROUP BY session_id");
  const auto tokens =
      common::count_by_key(*db,
                           "SELECT session_id, "
                           "COALESCE(SUM(COALESCE(input_tokens,0)+COALESCE(output_tokens,0)+"
                           "COALESCE(cache_read_tokens,0)"
                           "+COALESCE(cache_write_tokens,0)+COALESCE(reasoning_tokens,0)),0) "
                           "FROM assistant_usage_events GROUP BY session_id");
  auto stmt = db->prepare(
      "SELECT id, cwd, COALESCE(summary,''), updated_at FROM sessions ORDER BY updated_at DESC "
      "LIMIT 120");
  if (!stmt) return;
  const std::string source = path_text(path);
  while (true) {
    auto row = stmt->step();
    if (!row || !*row) break;
    auto id = stmt->text(0);
    auto cwd = stmt->text(1);
    auto summary = stmt->text(2);
    auto updated = stmt->text(3);
    if (!id || !cwd || !summary || !updated || id->empty() || cwd->empty()) continue;
    AgentSession s;
    s.id = *id;
    s.agent_id = "copilot-cli";
    s.agent = "GitHub Copilot";
    s.title = common::is_blank(*summary) ? "Copilot 会话" : *summary;
    s.project = last_component(*cwd);
    s.cwd = *cwd;
    s.updated_at = *updated;
    if (auto t = turns.find(*id); t != turns.end() && t->second > 0)
      s.message_count = static_cast<uint64_t>(t->second);
    if (auto t = tokens.find(*id); t != tokens.end()) s.tokens = t->second;
    s.source = source;
    out.push_back(std::move(s));
  }
}

}  // namespace palimar::agents
