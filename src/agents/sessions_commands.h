#pragma once
// The command behaviours around agent sessions, for the dispatcher to wire. Arguments
// arrive already read by the dispatcher (camelCase keys; a missing or null optional
// argument takes its default). Answers are JSON values with keys in record field order.

#include <cstddef>
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace palimar::agents {

// scan_agent_sessions {fresh?: bool = false}: the session list, freshly read when
// `fresh`, else from the 30-second cache. Run it on the blocking pool; a failed join
// answers an empty array.
Result<OrderedJson> scan_agent_sessions(bool fresh);

// The messages of one session for session chat's get_session_messages and the phone's
// session-messages route: [{role, text}], oldest first, at most `limit` (1..=2000 by the
// callers) from the session's own store. A source outside the agents' session stores
// gives no messages.
Result<OrderedJson> session_messages(const std::string& agent_id, const std::string& session_id,
                                     const std::string& source, size_t limit);

// True when the path (links resolved) lies inside one of the agents' session stores that
// the session list reads.
bool is_session_store_path(const std::string& source);

// The phone's session list: `fresh` as above, only the sessions chat can continue, at
// most `limit` of them.
OrderedJson chat_sessions_json(bool fresh, size_t limit);

}  // namespace palimar::agents
