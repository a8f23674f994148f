#pragma once
// The session sources, in the order the session list runs them. Each appends the records
// it could read to `out` and reports nothing: a missing or unreadable store adds nothing.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/sessions_record.h"

namespace palimar::agents {

void read_claude_sessions(std::vector<AgentSession>& out);
void read_codex_sessions(std::vector<AgentSession>& out);
void read_copilot_sessions(std::vector<AgentSession>& out);
void read_workbuddy_sessions(std::vector<AgentSession>& out);
void read_codebuddy_db_sessions(std::vector<AgentSession>& out);
void read_zcode_opencode_sessions(std::vector<AgentSession>& out);
void read_deepseek_sessions(std::vector<AgentSession>& out);
void read_cindy_sessions(std::vector<AgentSession>& out);
void read_cursor_sessions(std::vector<AgentSession>& out);
void read_antigravity_sessions(std::vector<AgentSession>& out);
void read_minimax_sessions(std::vector<AgentSession>& out);
void read_qoder_sessions(std::vector<AgentSession>& out);
void read_doubao_sessions(std::vector<AgentSession>& out);
void read_trae_sessions(std::vector<AgentSession>& out);

// One OpenCode-style database (tables `session` and `message`): its 200 most recently
// updated sessions under the given agent id and name.
void read_opencode_db_sessions(std::vector<AgentSession>& out, const std::filesystem::path& db,
                               std::string_view agent_id, std::string_view agent_name);

// Cursor's project slug ("home-ann-shop") as the path it stands for ("/home/ann/shop");
// none when the slug does not start with a letter.
std::optional<std::string> decode_cursor_slug(std::string_view slug);
// The existing folder a slug stands for, found by matching it against the folders below
// "/": a "-" may stand for "/" or for any other character of a folder's name, and where
// several folders fit, the longest names are tried first. None when no folder fits.
std::optional<std::string> resolve_cursor_slug(std::string_view slug);

// A Trae workspace location ("file:///home/ann/app", "file:///c%3A/work/app") as a
// path text; none when it is empty, holds a NUL or names a network share.
std::optional<std::string> decode_trae_location(std::string_view location);

// Busy timeouts of the readers that open databases.
inline constexpr std::chrono::milliseconds kCopilotBusyTimeout{500};
inline constexpr std::chrono::milliseconds kCodexStateBusyTimeout{500};
inline constexpr std::chrono::milliseconds kSessionDbBusyTimeout{400};
inline constexpr std::chrono::milliseconds kTraeWorkspaceBusyTimeout{300};
inline constexpr std::chrono::milliseconds kTraeGlobalBusyTimeout{400};

}  // namespace palimar::agents
