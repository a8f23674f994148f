#pragma once
// What a resident process writes, line by line: answers reach the requests that wait for
// them, the agent's own requests are answered by fixed rules, notifications and Claude's
// stream-json lines become the running turn's events, and the agent's word that a turn
// is over ends its run.

#include <memory>
#include <optional>
#include <string>

#include "chat/resident_session.h"
#include "common/json.h"
#include "common/unique_fd.h"

namespace palimar::chat {

// Ends the running turn once: its closing events ("final" or "error", then "done"), the
// run out of every table, the session's busy mark released. None when no turn runs.
// `carry_model`: a finished new session takes over the model chosen for new sessions.
std::unique_ptr<ResidentTurn> finish_chat_run(ResidentSession& session,
                                              const std::optional<std::string>& error,
                                              bool carry_model = true);

// The reader thread's body: reads until the output ends, then kills the process, fails
// every waiter, ends the turn and takes the process out of the table.
void resident_stdout_reader(ResidentPtr session, common::UniqueFd out);

void dispatch_resident_message(ResidentSession& session, Json message);

std::string codex_item_label(const Json& item);
std::string acp_tool_label(const Json& update);
std::optional<std::string> acp_tool_output_text(const Json& update);

inline constexpr const char* kResidentExitedError = "常驻会话进程已退出，下次发送会自动重启";
inline constexpr const char* kResidentExitedNote = "常驻会话进程已退出";

}  // namespace palimar::chat
