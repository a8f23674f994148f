#pragma once
// The plain chat with the assistant and the one-line commit-message suggestion.

#include <string>
#include <vector>

#include "assistant/assistant_message.h"
#include "assistant/chat_client.h"
#include "assistant/manage.h"
#include "assistant/tools.h"
#include "common/result.h"
#include "store/config.h"

namespace palimar::assistant {

Result<std::string> ask_assistant(const std::string& context,
                                  const std::vector<AssistantMessage>& messages,
                                  const store::Config& config, const ChatFn& chat);

Result<std::string> assistant_chat(const ToolLinks& links,
                                   const std::vector<AssistantMessage>& messages,
                                   const ChatFn& chat);

// The diff text the model is given (staged, else unstaged, else the untracked names),
// masked and cut; empty when there is nothing to summarise.
std::string commit_diff_text(const std::string& dir);

Result<std::string> suggest_commit_message(const ChatEndpoint& endpoint,
                                           const std::string& project_id);

}  // namespace palimar::assistant
