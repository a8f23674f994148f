#pragma once
// The one road of chat events: to the page ("session-chat", the throttled
// "chat-activity"), into the reply preview the dashboard shows, and into the event
// buffer of runs started from the phone, which polls it.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"

namespace palimar::chat {
class EventSink;
}

namespace palimar::chat {

class ChatState;

struct ChatUsage {
  int64_t input_tokens = 0;
  int64_t output_tokens = 0;
  double cost_usd = 0;
};

struct ChatEvent {
  std::string run_id;
  std::string kind;  // delta, tool, tool-result, final, done, error
  std::string text;
  std::string session_id;
  double cost_usd = 0;
  int64_t input_tokens = 0;
  int64_t output_tokens = 0;
};

// Keys in field order; a cost that is not finite is null.
OrderedJson chat_event_to_json(const ChatEvent& event);
OrderedJson chat_event_to_json(ChatEvent&& event);
OrderedJson chat_events_json(const std::vector<ChatEvent>& events);

// `app` may be null (a phone run while the page is not there). The text is taken by
// value so a whole reply can be moved into the page's payload rather than copied.
void emit_chat_event(ChatState& state, EventSink* app, const std::string& run_id,
                     const std::string& kind, std::string text, const std::string& session_id,
                     const ChatUsage& usage);
// Whether a "chat-activity" pulse was sent.
bool emit_chat_activity(ChatState& state, EventSink* app, const std::string& run_id, bool forced);

// Buffers of phone runs. Opening one beyond the cap drops the oldest finished buffer,
// else the oldest one, never the one being opened.
void open_remote_run_buffer(ChatState& state, const std::string& run_id);
void mark_remote_run_finished(ChatState& state, const std::string& run_id);
bool has_remote_run_buffer(ChatState& state, const std::string& run_id);
struct PolledEvents {
  std::vector<ChatEvent> events;
  bool finished = false;
};
PolledEvents poll_chat_events(ChatState& state, const std::string& run_id, uint64_t since,
                              uint64_t wait_ms);
void wake_chat_pollers(ChatState& state);

// The run's reply preview (its last 200 characters), empty when none.
std::string reply_preview(ChatState& state, const std::string& run_id);
void drop_reply_preview(ChatState& state, const std::string& run_id);
void drop_activity_time(ChatState& state, const std::string& run_id);

// Limits of a phone buffer: buffers kept, events per buffer, bytes of one event's text.
inline constexpr size_t kMaxRemoteBuffers = 24;
inline constexpr size_t kMaxRemoteEvents = 20000;
inline constexpr size_t kMaxRemoteEventText = 256 * 1024;

}  // namespace palimar::chat
