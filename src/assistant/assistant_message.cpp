/*
 * Reads conversation turns out of JSON, the array reader passing each item through the single-turn
 * reader. The first bad item ends the reading with its error, so a caller never gets part of a
 * conversation.
 */
#include "assistant/assistant_message.h"

#include "common/record_reader.h"

namespace palimar::assistant {

Result<AssistantMessage> assistant_message_from_json(const Json& value) {
  common::RecordReader r(value, "struct AssistantMessage");
  AssistantMessage m;
  r.field("role", m.role, [](const Json& v) { return common::read_string(v); });
  r.field("content", m.content, [](const Json& v) { return common::read_string(v); });
  r.optional_field("attachments", m.attachments,
                   [](const Json& v) { return store::parse_attachments(v); });
  // The field calls above return nothing that is checked; whether the record was valid is learned
  // here.
  PALIMAR_TRY(r.finish());
  return m;
}

Result<std::vector<AssistantMessage>> assistant_messages_from_json(const Json& value) {
  if (!value.is_array())
    return make_error(common::invalid_type(common::describe_json_value(value), "a sequence"));
  std::vector<AssistantMessage> out;
  out.reserve(value.size());
  for (const Json& item : value) {
    auto m = assistant_message_from_json(item);
    PALIMAR_TRY(m);
    out.push_back(std::move(*m));
  }
  return out;
}

}  // namespace palimar::assistant
