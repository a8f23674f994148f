#pragma once
// The user and assistant messages of one agent session, oldest first, read from the
// agent's own store and cleaned of the wrappers agents put around what the user typed.
// Nothing is reported: what cannot be read gives fewer messages.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/sessions_record.h"
#include "common/json.h"

namespace palimar::agents {

struct SessionMessage {
  std::string role;
  std::string text;
  bool operator==(const SessionMessage&) const = default;
};

// Only `id`, `agent_id` and `source` of the session are used. A limit of 0 gives nothing.
std::vector<SessionMessage> read_agent_transcript(const AgentSession& session, size_t limit);

// The rollout file of a Codex session: the one its record names when that lies in the
// session store (state-database records), else the newest rollout whose name holds the
// session's id (index records, whose source is the index itself).
std::optional<std::filesystem::path> codex_rollout_file(const AgentSession& session);

// The text cleaned for showing (user query extracted, closed system reminders removed,
// trimmed, cut at 8000 characters); empty when the message is to be dropped.
std::string push_cleaned_message(std::string_view raw, std::string_view role);

// The lines of the file (its last 4 MiB for larger files, the partial first line then
// dropped), "\r" and "\n" removed at their ends, invalid UTF-8 replaced.
std::vector<std::string> read_tail_lines(const std::filesystem::path& path);

// {role, text} objects in order.
OrderedJson session_messages_json(const std::vector<SessionMessage>& messages);

}  // namespace palimar::agents
