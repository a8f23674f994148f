#pragma once
// The models of an agent session: what can be chosen and what is in use, and switching.
// Without a resident agent process the lists come from the agents' own settings
// (Codex's config.toml, Claude's settings.json); a switch is remembered for the session
// and the next run of the agent uses it.

#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace palimar::chat {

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

Result<SessionModelOptions> get_session_models(const std::string& agent_id,
                                               const std::string& session_id,
                                               const std::string& cwd);
// The page's command: the execute capability, then the switch.
Result<SessionModelOptions> set_session_model(const std::string& agent_id,
                                              const std::string& session_id, const std::string& cwd,
                                              const std::string& model);
Result<SessionModelOptions> apply_session_model(const std::string& agent_id,
                                                const std::string& session_id,
                                                const std::string& cwd, const std::string& model);

}  // namespace palimar::chat
