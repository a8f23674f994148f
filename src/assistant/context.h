#pragma once
// The pictures of the local machine that the model is given: the agent manager's six
// sections and the plain chat's short text. Every value is written on one line, and the
// whole text passes the redaction of the tools before it leaves.

#include <string>

#include "assistant/tools.h"

namespace palimar::assistant {

std::string build_assistant_context(const ToolLinks& links);
std::string build_chat_context(const ToolLinks& links);

// CR and LF turned into blanks, so a value cannot start a line of its own.
std::string one_line_value(std::string_view text);

}  // namespace palimar::assistant
