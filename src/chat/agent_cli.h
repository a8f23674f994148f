#pragma once
// Finding an agent's command-line program. Agents installed with npm sit behind a
// launcher in npm's global folder; when the launcher leads to a script under
// node_modules, the script is run by Node directly, so the agent is our child and not a
// grandchild behind a wrapper.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace palimar::chat {

struct AgentCommand {
  // Program and leading arguments.
  std::vector<std::string> argv;
  // "codex", "claude", "opencode" or "copilot": for messages.
  std::string program;
};

// "claude" for claude-code, "copilot" for copilot-cli, "opencode", else "codex".
std::string agent_program_name(std::string_view agent_id);

// npm's launcher folders in search order: $NPM_CONFIG_PREFIX/bin, the prefix of
// ~/.npmrc followed by /bin, ~/.npm-global/bin.
std::vector<std::filesystem::path> npm_launcher_folders();

// The quoted targets of a Windows .cmd launcher, "%dp0%" replaced by `folder`, in the
// order they appear. Kept for launchers copied from such installs.
std::vector<std::string> cmd_launcher_targets(std::string_view text, std::string_view folder);

// The command for the agent, or "没有找到 {} 命令，请先确认它已安装并在 PATH 里".
Result<AgentCommand> find_agent_cli(std::string_view agent_id);

// The key of the user's Codex login (~/.codex/auth.json), for a Codex child that has no
// OPENAI_API_KEY of its own. Never logged or shown.
std::optional<std::string> codex_api_key();

}  // namespace palimar::chat
