#pragma once
// What one output line of an agent means for the reply: Codex (`exec --json`), OpenCode
// (`run --format json`), Copilot's plain text, and Claude Code's stream-json. Each reader
// updates the turn's state and reports events; none of them fails: a line or member of
// an unexpected shape is skipped.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/chat_events.h"
#include "common/json.h"
#include "common/text.h"

namespace palimar::chat {

// A reply collected piece by piece. It grows without ever copying what it holds (a
// contiguous string that doubles would hold a long reply twice while it grows), and
// `take` hands it over whole while freeing its pieces.
class ReplyText {
 public:
  ReplyText& operator+=(std::string_view piece);
  ReplyText& operator=(std::string_view whole);
  bool blank() const;
  size_t size() const { return size_; }
  // The reply without trailing white space; the holder is empty afterwards.
  std::string take();
  // A copy, for tests and checks.
  std::string str() const;

 private:
  std::vector<std::string> chunks_;
  size_t size_ = 0;
};

struct TurnState {
  std::string session_id;
  ReplyText reply_text;
  ChatUsage usage;
  bool streamed = false;    // Claude: a streamed piece arrived
  bool stats_mode = false;  // Copilot: the statistics block began
};

// kind, text, the session id to put on the event, its usage.
using EmitFn = std::function<void(const std::string& kind, const std::string& text,
                                  const std::string& session_id, const ChatUsage& usage)>;

inline constexpr size_t kToolDetailChars = 48;
inline constexpr size_t kToolOutputChars = 700;

void parse_codex_exec_line(TurnState& turn, const Json& value, const EmitFn& emit);
void parse_opencode_run_line(TurnState& turn, const Json& value, const EmitFn& emit);
// `line` trimmed at both ends.
void parse_copilot_text_line(TurnState& turn, std::string_view line, const EmitFn& emit);
void parse_claude_stream_line(TurnState& turn, const Json& value, const EmitFn& emit);

using common::strip_ansi;
std::string tool_label_of_command(std::string_view command);
// The first 700 characters, with "\n…（已截断）" when there were more.
std::string clip_tool_output(std::string_view trimmed);
// A JSON integer within the signed 64-bit range; 0 for anything else.
int64_t read_count(const Json* value);

}  // namespace palimar::chat
