// What the chat model answers: the agent manager's reply reader (fence strip, brace
// scan) and the chat client's reply and error-body readers, on any bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "assistant/chat_client.h"
#include "assistant/model_reply.h"
#include "common/text.h"

using namespace palimar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string cleaned = assistant::strip_code_fence(text);
  for (std::string_view span : assistant::balanced_objects(cleaned)) {
    if (span.size() < 2 || span.front() != '{' || span.back() != '}') std::abort();
    if (span.data() < cleaned.data() || span.data() + span.size() > cleaned.data() + cleaned.size())
      std::abort();
  }
  const assistant::ModelReply reply = assistant::read_model_reply(text);
  if (reply.actions.size() > 24) std::abort();
  for (const auto& a : reply.actions) {
    if (common::is_blank(a.tool)) std::abort();
  }
  for (size_t i = 0; i < reply.thinking.size(); ++i) {
    if (common::is_blank(reply.thinking[i])) std::abort();
    if (std::find(reply.thinking.begin() + static_cast<std::ptrdiff_t>(i) + 1, reply.thinking.end(),
                  reply.thinking[i]) != reply.thinking.end())
      std::abort();
  }
  // An answer with no action still tells the user something.
  if (reply.actions.empty() && reply.reply.empty() && !cleaned.empty()) std::abort();
  (void)assistant::reply_content(text);
  if (assistant::summarize_error_body(text).empty()) std::abort();
  return 0;
}
