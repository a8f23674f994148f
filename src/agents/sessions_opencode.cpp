// ZCode and OpenCode keep their sessions in SQLite databases of one schema (tables
// `session` and `message`).

#include <algorithm>
#include <map>
#include <string>

#include "agents/sessions_files.h"
#include "agents/sessions_sources.h"
#include "common/sqlite_readonly.h"
#include "common/text.h"
#include "platform/known_folders.h"

namespace palimar::agents {
void read_opencode_db_sessions(std::vector<AgentSession>& out, const fs::path& path,
                               std::string_view agent_id, std::string_view agent_name) {
  if (!is_regular(path)) return;
  auto db = common::SqliteReadonly::open(path, kSessionDbBusyTimeout);
  if (!db) return;
  const auto messages =
      common::count_by_key(*db, "SELECT session_id, COUNT(*) FROM message GROUP BY session_id");
  const auto tokens = common::count_by_key(
      *db,
      "SELECT id, COALESCE(tokens_input,0)+COALESCE(tokens_output,0)+COALESCE(tokens_reasoning,0)"
      "+COALESCE(tokens_cache_write,0) FROM session");
  auto stmt = db->prepare(
      "SELECT id, COALESCE(parent_id, ''), directory, title, time_created, time_updated FROM "
      "session "
      "ORDER BY time_updated DESC LIMIT 200");
  if (!stmt) return;
  const std::string source = path_text(path);
  while (true) {
    auto row = stmt->step();
    if (!row || !*row) break;
    auto id = stmt->text(0);
    auto parent = stmt->text(1);
    auto dir = stmt->text(2);
    auto title = stmt->text(3);
    auto created = stmt->integer(4);
    auto updated = stmt->integer(5);
    if (!id || !parent || !dir || !title || !created || !updated) continue;
    AgentSession s;
    s.id = *id;
    s.agent_id = std::string(agent_id);
    s.agent = std::string(agent_name);
    s.title = common::is_blank(*title) ? std::string(agent_name) + " 会话" : *title;
    s.project = last_component(*dir);
    s.cwd = *dir;
    s.updated_at = millis_to_local_rfc3339(std::max(*created, *updated));
    if (auto m = messages.find(*id); m != messages.end() && m->second > 0)
      s.message_count = static_cast<uint64_t>(m->second);
    if (auto t = tokens.find(*id); t != tokens.end()) s.tokens = t->second;
    s.source = source;
    out.push_back(std::move(s));
  }
}

void read_zcode_opencode_sessions(std::vector<AgentSession>& out) {
  const fs::path home = platform::profile_dir();
  read_opencode_db_sessions(out, home / ".zcode" / "cli" / "db" / "db.sqlite", "zcode", "ZCode");
  read_opencode_db_sessions(out, home / ".local" / "share" / "opencode" / "opencode.db", "opencode",
                            "OpenCode");
}

}  // namespace palimar::agents
