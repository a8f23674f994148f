#pragma once
// Chat runs: one message into an agent session and the agent's reply. This owns the
// checks that admit a run, the busy guard (one reply per session at a time), run ids,
// the table of running runs the dashboard shows, stopping, and the turn threads.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "platform/child_process.h"

namespace palimar::chat {
class EventSink;
}

namespace palimar::chat {

class ChatState;

// The child that produces a run's reply, shared by the run table, the turn and its
// watchdog; every use takes the mutex.
struct SharedChild {
  std::mutex mutex;
  std::unique_ptr<platform::ChildProcess> child;
};

struct ChatRunEntry {
  std::string agent_id;
  std::string session_id;
  std::string prompt;  // the first 4000 characters
  std::optional<std::string> resident_key;
  std::shared_ptr<SharedChild> process;
};

inline constexpr size_t kRunPromptChars = 4000;

// The trimmed text, then the "[Palimar 附件]" list of the non-blank paths.
std::string append_attachment_note(std::string_view text, const std::vector<std::string>& paths);
// The string elements of a JSON array, in order.
std::vector<std::string> json_string_items(const Json& array);

// Session ids come from the page and the phone and go onto an agent's command line.
bool is_valid_session_id(std::string_view id);

// The page's command: start_chat_run with the attachment note.
Result<std::string> send_session_message(ChatState& state, EventSink* app,
                                         const std::string& agent_id, const std::string& session_id,
                                         const std::string& cwd, const std::string& text,
                                         bool read_only,
                                         const std::vector<std::string>& attachments);
// Admits the run and starts its turn thread; answers the run id at once. Refused while
// the execute capability is switched off, whoever asks.
Result<std::string> start_chat_run(ChatState& state, EventSink* app, const std::string& agent_id,
                                   const std::string& session_id, const std::string& cwd,
                                   const std::string& prompt, bool read_only, bool remote);

Result<std::string> begin_session_reply(ChatState& state, const std::string& agent_id,
                                        const std::string& session_id);
void release_session_reply(ChatState& state, const std::string& agent_id,
                           const std::string& session_id);
bool is_session_busy(ChatState& state, const std::string& agent_id, const std::string& session_id);

// Takes the busy key of a session a running reply turned out to land on; false when it is
// the admitted one, blank, or held by another run.
bool claim_session_reply(ChatState& state, const std::string& agent_id,
                         const std::string& admitted_session, const std::string& reported_session);

// Holds the busy key of the session a run turns out to reply on (a new session's id once
// the agent reports it), so that a message sent to that id meanwhile is refused instead
// of a second reply running on the same thread. Holds nothing for the run's own key or a
// key another run holds; lets go when released or destroyed.
class SessionReplyClaim {
 public:
  SessionReplyClaim(ChatState& state, std::string agent_id, std::string admitted_session)
      : state_(state), agent_(std::move(agent_id)), admitted_(std::move(admitted_session)) {}
  ~SessionReplyClaim() { release(); }
  SessionReplyClaim(const SessionReplyClaim&) = delete;
  SessionReplyClaim& operator=(const SessionReplyClaim&) = delete;

  void claim(const std::string& reported_session);
  void release();

 private:
  ChatState& state_;
  std::string agent_;
  std::string admitted_;
  std::string held_;
};

// Always succeeds. Kills the run's whole process tree; the turn then ends the run.
void stop_session_chat(ChatState& state, const std::string& run_id);

// For the turn code: register once a process serves the run (a stop that came earlier is
// applied at once), remove at the end, and learn whether the user stopped the run.
void register_chat_run(ChatState& state, const std::string& run_id, ChatRunEntry entry);
void remove_chat_run(ChatState& state, const std::string& run_id);
bool take_stopped_mark(ChatState& state, const std::string& run_id);
bool is_stop_requested(ChatState& state, const std::string& run_id);

// ChatRun rows (runId, agentId, sessionId, text, prompt, remote) of the running runs.
OrderedJson chat_runs_json(ChatState& state);

// The session's transcript with the limit held to 1..2000.
Result<OrderedJson> read_session_messages(const std::string& agent_id,
                                          const std::string& session_id, const std::string& source,
                                          uint64_t limit);

// Stops every running run and waits for the turn threads within `limit`, so none of them
// outlives the application handle it reports to.
void stop_all_chat_runs(ChatState& state, std::chrono::milliseconds limit);

// Waits until no turn thread runs (tests, shut-down). False when the limit passed first.
bool wait_for_chat_turns(ChatState& state, std::chrono::milliseconds limit);

}  // namespace palimar::chat
