#pragma once
// Reading what the chat model answered in one round of the agent manager: a JSON object
// with `thinking`, `reply` and `actions`, possibly fenced as code, wrapped in prose, or
// split into several objects; anything it cannot use becomes a reply and no action.

#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace palimar::assistant {

struct ModelAction {
  std::string tool;  // untrimmed, as the model wrote it
  Json args;         // an empty object when missing
};

struct ModelReply {
  std::string reply;
  std::vector<std::string> thinking;
  std::vector<ModelAction> actions;  // at most 24
};

inline constexpr std::string_view kIncompleteActions =
    "模型返回的动作格式不完整，本轮已安全停止；没有执行任何未识别的操作。请再发一次更明确的指令。";

// Trim, strip leading "```json" / "```" and trailing "```" repeats, trim again.
std::string strip_code_fence(std::string_view text);

// The balanced top-level {...} spans of the text (braces inside strings not counted).
std::vector<std::string_view> balanced_objects(std::string_view text);

ModelReply read_model_reply(std::string_view text);

}  // namespace palimar::assistant
