#pragma once
// One turn of an assistant conversation as the page sends it, and the reader of the
// `messages` argument: an array of objects with `role` and `content` (texts, required)
// and `attachments` (optional, read as ledger attachments). Other keys are ignored.

#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "store/ledger_entry.h"

namespace palimar::assistant {

struct AssistantMessage {
  std::string role;
  std::string content;
  std::vector<store::Attachment> attachments;
  bool operator==(const AssistantMessage&) const = default;
};

Result<AssistantMessage> assistant_message_from_json(const Json& value);
Result<std::vector<AssistantMessage>> assistant_messages_from_json(const Json& value);

}  // namespace palimar::assistant
