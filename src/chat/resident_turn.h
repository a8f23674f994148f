#pragma once
// Starting, finding and retiring the resident process of a session, and running one chat
// turn on it. A follow-up message then goes to the live process instead of paying for a
// new start and a new load of the session.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "chat/oneshot_turn.h"
#include "chat/resident_session.h"
#include "common/result.h"

namespace palimar::chat {

// The live process of the session, started (and handshaken) when there is none. A found
// process is reused only when it was started in the same read-only mode, and the shared
// key of new sessions ("<agent>|") only for the same folder and only until a turn has run
// on it (the turn reports the session's id, and the key is dropped).
Result<ResidentPtr> ensure_resident_session(ChatState& state, EventSink* app,
                                            const std::string& agent_id,
                                            const std::string& session_id, const std::string& cwd,
                                            bool read_only, bool new_session);

// The program's arguments after the command of find_agent_cli.
std::vector<std::string> resident_arguments(const std::string& agent_id,
                                            const std::string& session_id, bool read_only,
                                            bool new_session);

// The whole turn on the calling thread. False when no resident process could serve it
// (nothing was changed or reported; the caller runs the one-shot path); true when the
// turn ran here and its run has been ended.
bool run_resident_turn(const TurnRequest& request);

std::filesystem::path opencode_log_path();
// The first failed model call of the ACP session among OpenCode's log lines.
std::optional<std::string> find_opencode_error(std::string_view text,
                                               const std::string& acp_session_id);

}  // namespace palimar::chat
