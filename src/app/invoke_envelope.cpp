#include "app/invoke_envelope.h"

#include "common/text.h"

namespace palimar::app {

ArgBody body_from_text(std::string text) {
  if (common::is_blank(text)) return Json::object();
  auto parsed = common::parse_json(text);
  if (parsed) return std::move(*parsed);
  return RawBytesBody{std::move(text)};
}

std::string answer_envelope(const CommandAnswer& answer) {
  if (answer.ok) return "{\"ok\":" + answer.text + "}";
  return "{\"err\":" + common::quote_json(answer.text) + "}";
}

void invoke_with_envelope(Dispatcher& dispatcher, std::string label, std::string command,
                          std::string args_text, std::function<void(std::string envelope)> reply) {
  AnswerChannel channel(
      [reply = std::move(reply)](CommandAnswer answer) { reply(answer_envelope(answer)); });
  CommandCall call{std::move(command), body_from_text(std::move(args_text)), std::move(label),
                   std::move(channel)};
  handle_invoke(dispatcher, std::move(call));
}

}  // namespace palimar::app
