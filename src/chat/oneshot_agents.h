#pragma once
// What differs between the agents whose command-line program runs one message and ends:
// their arguments, how the message reaches them, how their output lines read, and which
// guards watch them. One entry per agent the chat panel can run this way.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/reply_lines.h"

namespace palimar::chat {

struct TurnRequest;

struct OneshotAgent {
  std::string_view id;
  // The program's arguments after the command of find_agent_cli.
  std::vector<std::string> (*arguments)(const TurnRequest& request,
                                        const std::optional<std::string>& model,
                                        const std::string& usage_file);
  // Reads one output line (trimmed at both ends) into the turn.
  void (*read_line)(TurnState& turn, std::string_view line, const EmitFn& emit);
  // The message is written to standard input; otherwise it is one of the arguments.
  bool prompt_on_stdin = true;
  // Stopped after a long silence. An agent that prints only at its end has no such guard.
  bool watched_for_silence = true;
  // Stopped after many steps in a row that brought neither text nor a tool.
  bool counts_empty_steps = false;
  // Reports its token counts in a file named by its arguments, read after the run.
  bool usage_in_file = false;
  // Given the API key saved at its login when the environment has none.
  bool passes_saved_api_key = false;
};

// The entry for `agent_id`, or none for an agent that cannot run a message this way.
const OneshotAgent* find_oneshot_agent(std::string_view agent_id);

// True when an output line of a stepping agent starts an empty step, false when it brings
// text or a tool; none for the other lines.
std::optional<bool> opens_empty_step(std::string_view line);

}  // namespace palimar::chat
