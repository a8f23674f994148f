/*
 * Turns each HTTP request into a canned model answer inside the test process. The server's
 * callback leads to answer(), which picks a reply by method and then by path prefix. The three
 * builders put together a whole event stream as one string with event(), and stream() wraps it
 * with its headers. They share only reply_, which is set at construction and not changed
 * afterwards, while the server keeps the requests that received() searches.
 */
#pragma once
// A local model service for the agents' own command-line programs: plain HTTP on
// 127.0.0.1 that answers the three wire forms they speak with one fixed reply, streamed
// the way each expects.
//   POST /v1/messages           Anthropic Messages, server-sent events (Claude Code)
//   POST /v1/responses          OpenAI Responses, server-sent events (Codex)
//   POST /v1/chat/completions   chat-completion chunks ending with a finish_reason and
//                               "[DONE]" (OpenCode's openai-compatible provider)
// Any GET answers an empty model list. Every request is recorded, so a test can see which
// message reached the model.
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "support/test_http_server.h"

namespace palimar::testing {

class ModelStandIn {
 public:
  // The callback captures this object's address, so the object has to stay where it is for as long
  // as the server can call it.
  explicit ModelStandIn(std::string reply = "STANDIN-REPLY")
      : reply_(std::move(reply)), server_([this](const ServedRequest& r) { return answer(r); }) {}

  // "http://127.0.0.1:<port>"; the APIs sit below "/v1".
  std::string origin() const { return server_.origin(); }
  const std::string& reply() const { return reply_; }
  std::vector<ServedRequest> requests() const { return server_.requests(); }

  // Whether some request to `path_prefix` carried `text` in its body (JSON-escaped the way
  // the body would hold it).
  bool received(std::string_view path_prefix, std::string_view text) const {
    std::string escaped = Json(std::string(text)).dump();
    escaped = escaped.substr(1, escaped.size() - 2);
    for (const auto& r : requests()) {
      if (r.target.rfind(path_prefix, 0) == 0 && r.body.find(escaped) != std::string::npos)
        return true;
    }
    return false;
  }

 private:
  // Frames one server-sent event, with the blank line that ends it. dump() without indentation
  // escapes newlines inside strings, so the JSON fits on a single data line. An empty name leaves
  // out the event line, as the chat-completion stream needs: {"a":1} becomes just data: {"a":1}
  // and a blank line.
  static std::string event(std::string_view name, const Json& data) {
    std::string out;
    if (!name.empty()) out += "event: " + std::string(name) + "\n";
    return out + "data: " + data.dump() + "\n\n";
  }
  static ServedAnswer stream(std::string body) {
    return {200,
            {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}},
            std::move(body),
            {}};
  }

  ServedAnswer answer(const ServedRequest& r) const {
    // Everything but POST ends here whatever its path, and the empty list is given under both
    // "data" and "models" so that a client reading either key finds it.
    if (r.method != "POST")
      return {200, {{"Content-Type", "application/json"}}, R"({"data":[],"models":[]})", {}};
    const std::string& t = r.target;
    // Has to come before the plain messages test, whose prefix it also matches; in the other order
    // a token count would be answered with an event stream. Matching by prefix also lets a query
    // string through, as in /v1/messages?beta=true.
    if (t.rfind("/v1/messages/count_tokens", 0) == 0)
      return {200, {{"Content-Type", "application/json"}}, R"({"input_tokens":1})", {}};
    if (t.rfind("/v1/messages", 0) == 0) return messages(r);
    if (t.rfind("/v1/responses", 0) == 0) return responses();
    if (t.rfind("/v1/chat/completions", 0) == 0) return completions();
    return {404, {{"Content-Type", "application/json"}}, R"({"error":"not here"})", {}};
  }

  // Echoes the model name the client asked for. Parsing runs with exceptions off, so a malformed
  // body yields a value that is not an object and the default name stands, as it does when "model"
  // is absent or not a string.
  ServedAnswer messages(const ServedRequest& r) const {
    std::string model = "standin-model";
    if (auto body = Json::parse(r.body, nullptr, false); body.is_object()) {
      if (auto it = body.find("model"); it != body.end() && it->is_string()) model = *it;
    }
    std::string out =
        event("message_start", {{"type", "message_start"},
                                {"message",
                                 {{"id", "msg_standin"},
                                  {"type", "message"},
                                  {"role", "assistant"},
                                  {"model", model},
                                  {"content", Json::array()},
                                  {"stop_reason", nullptr},
                                  {"stop_sequence", nullptr},
                                  {"usage", {{"input_tokens", 3}, {"output_tokens", 1}}}}}});
    // The block opens with empty text and the entire reply follows in a single delta; index 0 ties
    // the start, delta and stop events to the same block.
    out += event("content_block_start", {{"type", "content_block_start"},
                                         {"index", 0},
                                         {"content_block", {{"type", "text"}, {"text", ""}}}});
    out += event("content_block_delta", {{"type", "content_block_delta"},
                                         {"index", 0},
                                         {"delta", {{"type", "text_delta"}, {"text", reply_}}}});
    out += event("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}});
    // The stop reason was null in message_start and gets its value only here, once the content
    // block is closed.
    out += event("message_delta",
                 {{"type", "message_delta"},
                  {"delta", {{"stop_reason", "end_turn"}, {"stop_sequence", nullptr}}},
                  {"usage", {{"output_tokens", 2}}}});
    out += event("message_stop", {{"type", "message_stop"}});
    return stream(std::move(out));
  }

  ServedAnswer responses() const {
    const Json text_part = {
        {"type", "output_text"}, {"text", reply_}, {"annotations", Json::array()}};
    // The finished item is built once and used twice, in response.output_item.done and in the
    // output of response.completed, so the two cannot differ.
    const Json item = {{"type", "message"},
                       {"id", "msg_standin"},
                       {"status", "completed"},
                       {"role", "assistant"},
                       {"content", Json::array({text_part})}};
    std::string out = event("response.created", {{"type", "response.created"},
                                                 {"response",
                                                  {{"id", "resp_standin"},
                                                   {"object", "response"},
                                                   {"status", "in_progress"},
                                                   {"output", Json::array()}}}});
    // Announces the same item id while it is still in progress and has no content. Json::array()
    // is spelled out because empty braces would produce null instead of an empty list.
    out += event("response.output_item.added", {{"type", "response.output_item.added"},
                                                {"output_index", 0},
                                                {"item",
                                                 {{"type", "message"},
                                                  {"id", "msg_standin"},
                                                  {"status", "in_progress"},
                                                  {"role", "assistant"},
                                                  {"content", Json::array()}}}});
    // item_id must equal the id of the item announced above, which is how the text is tied to it.
    out += event("response.output_text.delta", {{"type", "response.output_text.delta"},
                                                {"item_id", "msg_standin"},
                                                {"output_index", 0},
                                                {"content_index", 0},
                                                {"delta", reply_}});
    out += event("response.output_item.done",
                 {{"type", "response.output_item.done"}, {"output_index", 0}, {"item", item}});
    // The total is kept equal to its parts: 5 input and 2 output tokens make 7.
    out += event("response.completed", {{"type", "response.completed"},
                                        {"response",
                                         {{"id", "resp_standin"},
                                          {"object", "response"},
                                          {"status", "completed"},
                                          {"output", Json::array({item})},
                                          {"usage",
                                           {{"input_tokens", 5},
                                            {"input_tokens_details", {{"cached_tokens", 0}}},
                                            {"output_tokens", 2},
                                            {"output_tokens_details", {{"reasoning_tokens", 0}}},
                                            {"total_tokens", 7}}}}}});
    return stream(std::move(out));
  }

  ServedAnswer completions() const {
    // Both chunks share this envelope and differ in delta and finish_reason; passing nullptr for
    // finish gives a JSON null, meaning the choice is not finished yet.
    auto chunk = [](const Json& delta, const Json& finish) {
      return Json{{"id", "chatcmpl-standin"},
                  {"object", "chat.completion.chunk"},
                  {"created", 1},
                  {"model", "standin-model"},
                  {"choices",
                   Json::array({Json{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}};
    };
    std::string out = event("", chunk({{"role", "assistant"}, {"content", reply_}}, nullptr));
    // The closing chunk carries an empty delta object, the "stop" reason and the usage figures, so
    // the text is already complete when it arrives.
    Json last = chunk(Json::object(), "stop");
    last["usage"] = {{"prompt_tokens", 5}, {"completion_tokens", 2}, {"total_tokens", 7}};
    out += event("", last);
    // Added by hand because this marker is not JSON; event() would put quotes around it.
    out += "data: [DONE]\n\n";
    return stream(std::move(out));
  }

  // Declared before server_ so that it is built first and destroyed last: a request can arrive as
  // soon as the server exists, and answering it reads this string.
  std::string reply_;
  TestHttpServer server_;
};

}  // namespace palimar::testing
