#pragma once
// What the phone's routes use of session chat: sending into a session, polling a phone
// run's events, stopping, and reading a session's messages. Phone runs keep a buffer of
// their events that chat/poll reads from a given index.

#include "chat/chat_events.h"
#include "chat/chat_runs.h"
#include "chat/chat_state.h"

namespace palimar::chat {

// chat/send: the string items of `attachments` are the paths (already checked by the
// route); the run keeps a buffer for polling.
inline Result<std::string> start_remote_chat_run(ChatState& state, EventSink* app,
                                                 const std::string& agent_id,
                                                 const std::string& session_id,
                                                 const std::string& cwd, const std::string& text,
                                                 const Json& attachments, bool read_only) {
  return start_chat_run(state, app, agent_id, session_id, cwd,
                        append_attachment_note(text, json_string_items(attachments)), read_only,
                        true);
}

// chat/poll's answer: {"events": [...], "done": finished}.
inline OrderedJson poll_chat_events_json(ChatState& state, const std::string& run_id,
                                         uint64_t since, uint64_t wait_ms) {
  PolledEvents polled = poll_chat_events(state, run_id, since, wait_ms);
  OrderedJson out = OrderedJson::object();
  out["events"] = chat_events_json(polled.events);
  out["done"] = polled.finished;
  return out;
}

// The phone reads 300 messages when it names no limit.
inline constexpr uint64_t kPhoneMessageLimit = 300;

}  // namespace palimar::chat
