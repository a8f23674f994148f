#pragma once
// A resident agent process: one long-lived child of an agent's command-line tool that
// stays up between the messages of one session and speaks one JSON value per line on its
// standard streams (Codex's app server and ACP as JSON-RPC 2.0, Claude's stream-json).
// This holds the record shared by the process's reader, its idle watcher, the turns and
// the model commands; the table that finds a process by "<agent>|<session>"; and the
// sending side of the line channel.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/chat_runs.h"
#include "chat/reply_lines.h"
#include "common/json.h"
#include "common/result.h"
#include "common/unique_fd.h"

namespace palimar::chat {
class EventSink;
}

namespace palimar::chat {

class ChatState;

// Carries at most one value from any thread to one waiter. Sending never blocks; closing
// without a value wakes the waiter empty-handed.
template <class T>
class Mailbox {
 public:
  enum class Outcome { kValue, kClosed, kTimedOut };

  void send(T value) {
    {
      std::lock_guard lock(mutex_);
      if (done_) return;
      value_ = std::move(value);
      done_ = true;
    }
    cv_.notify_all();
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
  }
  Outcome wait_until(std::chrono::steady_clock::time_point deadline, T* out) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_until(lock, deadline, [&] { return done_; })) return Outcome::kTimedOut;
    if (!value_) return Outcome::kClosed;
    if (out) *out = std::move(*value_);
    value_.reset();
    return Outcome::kValue;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<T> value_;
  bool done_ = false;
};

using TextMailbox = Mailbox<std::string>;
using JsonMailbox = Mailbox<Json>;

// The turn running on a resident process. Whoever takes it out of the process and
// destroys it wakes the waiting turn.
struct ResidentTurn {
  std::shared_ptr<TextMailbox> waiter;
  // The run's own handle: a process started without one (by the phone's model route)
  // still reports a page run's events to the page.
  EventSink* app = nullptr;
  std::string run_id;
  std::string start_session_id;
  // The session the turn landed on when that is not the one it was admitted under; its
  // busy key is released with the turn's own.
  std::string claimed_session_id;
  // Session id as last reported, reply, counts and the streamed mark.
  TurnState reply;
  uint64_t last_activity_ms = 0;
  bool new_session = false;
  // The id of the ACP prompt request: only its answer ends the turn.
  std::optional<uint64_t> prompt_request_id;

  ResidentTurn() = default;
  ResidentTurn(const ResidentTurn&) = delete;
  ResidentTurn& operator=(const ResidentTurn&) = delete;
  ~ResidentTurn() {
    if (waiter) waiter->close();
  }
};

struct AcpModelChoice {
  std::string value;
  std::string name;
  std::string description;
};

struct AcpModelConfig {
  std::string current_value;
  std::vector<AcpModelChoice> options;
};

struct ResidentSession {
  // The tables the process is kept in; outlives every thread of the process.
  ChatState* state = nullptr;
  EventSink* app = nullptr;
  std::string agent_id;
  std::string cwd;
  std::shared_ptr<SharedChild> child;

  std::mutex stdin_mutex;
  common::UniqueFd stdin_fd;

  // Guards turn, session_id, model and next_request_id.
  std::mutex state_mutex;
  std::unique_ptr<ResidentTurn> turn;
  std::string session_id;
  std::string model;
  uint64_t next_request_id = 0;
  // Set when the first turn claims the process: from then on the page knows the
  // session's id, so the process no longer stands for "a new session".
  bool served_turn = false;

  std::mutex pending_mutex;
  std::map<uint64_t, std::shared_ptr<JsonMailbox>> pending;
  std::map<std::string, std::shared_ptr<JsonMailbox>> control_requests;
  // Set when the output has ended: no answer can come any more.
  bool output_ended = false;

  std::mutex model_config_mutex;
  std::optional<AcpModelConfig> model_config;

  uint64_t started_at_ms = 0;
  bool read_only = false;
  // The record's own share, for the dispatcher to register it under a reported id.
  std::weak_ptr<ResidentSession> self;

  // Wakes the idle watcher early once the process is gone.
  std::mutex life_mutex;
  std::condition_variable life_cv;
  bool ended = false;

  bool is_acp() const { return agent_id == "opencode" || agent_id == "copilot-cli"; }
  bool is_claude() const { return agent_id == "claude-code"; }
};

using ResidentPtr = std::shared_ptr<ResidentSession>;

// "<agentId>|<sessionId>", the session id untrimmed.
std::string resident_key(std::string_view agent_id, std::string_view session_id);

// The table of resident processes. Each call is one short hold of its lock.
ResidentPtr find_resident_session(ChatState& state, const std::string& key);
// Replaces what stood under the key (without ending it).
void put_resident_session(ChatState& state, const std::string& key, ResidentPtr session);
// Only when the key is free; a taken key keeps its entry. True when inserted.
bool insert_resident_session(ChatState& state, const std::string& key, ResidentPtr session);
// Removes the key only while it still leads to this record.
void remove_resident_key_if(ChatState& state, const std::string& key,
                            const ResidentSession* session);
// Every key that leads to this record, compared by identity: a newer process registered
// under one of its keys stays.
void remove_resident_everywhere(ChatState& state, const ResidentSession* session);
// Every key that leads to the record owning this child (a stopped run's process).
ResidentPtr remove_resident_by_child(ChatState& state, const SharedChild* child);
std::vector<std::string> resident_keys_of(ChatState& state, const ResidentSession* session);

// Whether the process has ended (or the system cannot tell), without reaping it.
bool resident_process_exited(ResidentSession& session);
// Ends the process and all its descendants; never fails.
void kill_resident_process(ResidentSession& session);
// The record's process is gone: wakes its idle watcher.
void mark_resident_ended(ResidentSession& session);

// One JSON value, compact with sorted keys, and "\n", written whole under the stdin lock.
Status write_rpc_line(ResidentSession& session, const Json& value);
// A JSON-RPC request; blocks until its answer, the time-out (counted from the end of the
// write) or the end of the process's output, whichever comes first.
Result<Json> rpc_request(ResidentSession& session, const std::string& method, Json params,
                         std::chrono::milliseconds timeout);
// The result of a response object handed to a waiter (the error rules of the channel).
Result<Json> rpc_response_result(const std::string& method, const Json& response);

// One output line of a resident process as a JSON value: blank lines, lines that are not
// UTF-8 and lines that do not parse give none. Lone surrogate escapes are read as U+FFFD.
std::optional<Json> parse_rpc_line(std::string_view raw);
// The text with every lone surrogate escape ("\ud800" without its pair) made "\ufffd".
std::string replace_lone_surrogate_escapes(std::string_view text);

// Threads of resident processes (readers, drains, idle watchers) are counted, so quitting
// can wait for them before the application handle they report to is gone.
bool start_resident_thread(ChatState& state, std::function<void()> body);
bool wait_for_resident_threads(ChatState& state, std::chrono::milliseconds limit);

// Every started process is tracked until its record is released, registered or not (a
// process taken out of the table while it served a turn must still end at quit).
void track_resident_session(ChatState& state, const ResidentPtr& session);

// Quitting (and tests): every process and its tree is ended, and the threads are waited
// for within the limit.
void stop_all_resident_sessions(ChatState& state, std::chrono::milliseconds limit);

}  // namespace palimar::chat
