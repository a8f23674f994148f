#pragma once
// Installs the tool-use guards into Claude Code's user settings: two small sh scripts in
// the data directory's hooks folder that hand the hook's input to the guard helper
// program, and their PreToolUse entries merged into ~/.claude/settings.json.

#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace palimar::git {

struct ClaudeGuardResult {
  std::string settings_path;
  bool installed = false;
  std::vector<std::string> scripts;
  std::string message;
};

OrderedJson claude_guard_result_to_json(const ClaudeGuardResult& result);

// `helper` is the guard program the scripts run (installed beside the main program).
Result<ClaudeGuardResult> install_claude_guard(const std::filesystem::path& helper);

}  // namespace palimar::git
