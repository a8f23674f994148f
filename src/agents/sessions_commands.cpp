#include "agents/sessions_commands.h"
#include "common/path_within.h"

#include "agents/sessions_list.h"
#include "agents/sessions_record.h"
#include "agents/transcript_reader.h"
#include "platform/known_folders.h"

namespace palimar::agents {
namespace {

namespace fs = std::filesystem;

// The folders and files the session sources read. A transcript request names its file
// itself (the page, the paired phone), so only files inside these are opened.
std::vector<fs::path> session_store_roots() {
  const fs::path home = platform::profile_dir();
  const fs::path roaming = platform::app_data_dir();
  const fs::path local = platform::local_app_data_dir();
  return {
      home / ".claude" / "projects",
      home / ".codex" / "sessions",
      home / ".copilot" / "session-store.db",
      home / ".workbuddy" / "projects",
      roaming / "WorkBuddy" / "projects",
      local / "WorkBuddy" / "projects",
      home / ".workbuddy-ai" / "projects",
      home / ".codebuddy" / "projects",
      roaming / "CodeBuddy" / "projects",
      local / "CodeBuddy" / "projects",
      home / ".zcode" / "cli" / "db" / "db.sqlite",
      home / ".local" / "share" / "opencode" / "opencode.db",
      home / ".dsh" / "storages" / "session_projcache" / "sessions",
      roaming / "Cindy" / "pi-agent-home" / "sessions",
      roaming / "CindyGlobal" / "pi-agent-home" / "sessions",
      home / ".cursor" / "projects",
      home / ".gemini" / "antigravity" / "brain",
      home / ".qoder-cn" / "projects",
      home / ".qoder" / "projects",
  };
}

}  // namespace

bool is_session_store_path(const std::string& source) {
  if (source.empty() || source.find('\0') != std::string::npos) return false;
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(fs::path(source), ec);
  if (ec || !real.is_absolute()) return false;
  for (const auto& root : session_store_roots()) {
    const fs::path r = fs::weakly_canonical(root, ec);
    if (!ec && common::path_is_within(real, r)) return true;
  }
  return false;
}

Result<OrderedJson> scan_agent_sessions(bool fresh) {
  return agent_sessions_json(fresh ? list_agent_sessions() : collect_agent_sessions());
}

Result<OrderedJson> session_messages(const std::string& agent_id, const std::string& session_id,
                                     const std::string& source, size_t limit) {
  // Codex finds its file by the session id alone; every other store is named by source.
  if (agent_id != "codex" && !is_session_store_path(source)) return session_messages_json({});
  AgentSession s;
  s.id = session_id;
  s.agent_id = agent_id;
  s.source = source;
  return session_messages_json(read_agent_transcript(s, limit));
}

OrderedJson chat_sessions_json(bool fresh, size_t limit) {
  return agent_sessions_json(
      retain_chat_sessions(fresh ? list_agent_sessions() : collect_agent_sessions(), limit));
}

}  // namespace palimar::agents
