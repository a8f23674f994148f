#pragma once
// The agent manager: rounds of model replies and tool actions under one permission mode,
// until the model needs no action or a limit is reached.

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/assistant_message.h"
#include "assistant/tools.h"
#include "common/json.h"
#include "common/result.h"
#include "store/config.h"

namespace palimar::assistant {

struct ActionRecord {
  std::string tool;
  std::string summary;  // the first 80 characters of the result
  bool ok = false;
};

struct ManageResult {
  std::string reply;
  std::vector<std::string> thinking;
  std::vector<ActionRecord> actions;
};

OrderedJson manage_result_to_value(const ManageResult& result);

using ChatFn = std::function<Result<std::string>(
    const store::Config&, std::string_view system_prompt, const std::vector<AssistantMessage>&)>;

struct ModeLimits {
  AssistantMode mode = AssistantMode::kManage;
  int rounds = 0;
  size_t actions_per_round = 0;
  bool wall_clock = false;  // 600 seconds
  std::string sentence;
};

ModeLimits mode_limits(AssistantMode mode);

// The fixed part of the system prompt after the mode sentence; it names the 43 tools.
std::string tool_prompt();
std::string manager_system_prompt(const ModeLimits& mode, const std::string& context);

// The conversation the model is shown: the last 20 messages, with the user's request at
// `pinned` kept as the first of them when it would fall out.
std::vector<AssistantMessage> model_window(const std::vector<AssistantMessage>& conversation,
                                           size_t pinned);

inline constexpr std::string_view kQuittingText = "程序正在退出，已停止本轮。";

// `mode` as the request names it: "read" and "execute" exactly; anything else, or none,
// is the manage mode. A requested `stop` ends the rounds before the next model call or
// action.
Result<ManageResult> run_agent_manager(const ToolLinks& links,
                                       std::vector<AssistantMessage> messages,
                                       const std::optional<std::string>& mode, const ChatFn& chat,
                                       std::stop_token stop = {});

}  // namespace palimar::assistant
