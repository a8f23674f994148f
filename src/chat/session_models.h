#pragma once
// The models of an agent session: what can be chosen and what is in use, and switching.
// Codex lists its models through its resident app server, OpenCode and Copilot through
// the model option of their resident ACP session, Claude offers its aliases read against
// its settings.json. A switch is applied to a live process at once and remembered for
// the session, so the next run of the agent uses it too.

#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace palimar::chat {
class EventSink;
}

namespace palimar::chat {

class ChatState;

struct ModelOption {
  std::string value;
  std::string label;
  std::string description;
};

struct SessionModelOptions {
  std::string agent_id;
  std::string current;
  std::string selected;
  std::vector<ModelOption> models;
  std::string note;
  bool editable = true;
};

OrderedJson session_model_options_json(const SessionModelOptions& options);

// The model set at the top of ~/.codex/config.toml, if any.
std::optional<std::string> codex_config_model();
// The model line's value as written in config.toml: quoted or bare, with a trailing
// comment cut.
std::string toml_line_value(std::string_view after_equals);

// 1 to 120 characters of ASCII letters, digits and ".-_:/@[]+", not starting with "-".
bool is_valid_model_name(std::string_view model);

// These can start the session's resident process and wait for it: never on the window's
// thread. `app` (may be null) is handed to a process started here.
Result<SessionModelOptions> get_session_models(ChatState& state, const std::string& agent_id,
                                               const std::string& session_id,
                                               const std::string& cwd, EventSink* app = nullptr);
// The page's command: the execute capability, then the switch.
Result<SessionModelOptions> set_session_model(ChatState& state, const std::string& agent_id,
                                              const std::string& session_id, const std::string& cwd,
                                              const std::string& model, EventSink* app = nullptr);
Result<SessionModelOptions> apply_session_model(ChatState& state, const std::string& agent_id,
                                                const std::string& session_id,
                                                const std::string& cwd, const std::string& model,
                                                EventSink* app = nullptr);

// Whether a reply runs in the session (the busy set, or a turn on its live process).
bool session_is_replying(ChatState& state, const std::string& agent_id,
                         const std::string& session_id);

}  // namespace palimar::chat
