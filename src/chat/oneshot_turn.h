#pragma once
// One message run by the agent's command-line program once: the program gets the
// message, runs to its end, and its output becomes the run's events.

#include <optional>
#include <string>
#include <vector>

namespace palimar::chat {
class EventSink;
}

namespace palimar::chat {

class ChatState;

struct TurnRequest {
  // The tables the run is kept in; outlives the turn.
  ChatState* state = nullptr;
  EventSink* app = nullptr;
  std::string run_id;
  std::string agent_id;
  std::string session_id;
  std::string cwd;
  std::string prompt;
  bool read_only = false;
  bool new_session = false;
  bool remote = false;
};

// The whole turn on the calling thread; everything is reported as events, and the run
// always ends with "done" and its busy key released.
void run_chat_turn(const TurnRequest& request);

// The program's arguments after the command of find_agent_cli.
std::vector<std::string> oneshot_arguments(const TurnRequest& request,
                                           const std::optional<std::string>& model,
                                           const std::string& usage_file);

}  // namespace palimar::chat
