#pragma once
// The handlers behind the tool names, split by the files that hold them.

#include <functional>
#include <map>
#include <string_view>

#include "assistant/tools.h"

namespace palimar::assistant {

using ToolHandler = std::function<Result<std::string>(const ToolLinks&, const Json&)>;
using ToolHandlers = std::map<std::string_view, ToolHandler>;

// Listing, project, todo and report tools.
void add_record_tools(ToolHandlers& out);
// Persona pool and skill tools.
void add_persona_skill_tools(ToolHandlers& out);
// File, shell, web and skill-search tools.
void add_machine_tools(ToolHandlers& out);

}  // namespace palimar::assistant
