#pragma once
// One call from the page as the dispatcher receives it, and the one-shot channel that
// carries its answer back.

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "common/json.h"

namespace palimar::app {

// A body that arrived as raw bytes instead of JSON. It has no keys to read.
struct RawBytesBody {
  std::string bytes;
};

using ArgBody = std::variant<Json, RawBytesBody>;

// `ok`: `text` is the answer value as compact JSON. Otherwise `text` is the error sentence.
struct CommandAnswer {
  bool ok = false;
  std::string text;

  static CommandAnswer value(std::string json_text) { return {true, std::move(json_text)}; }
  static CommandAnswer error(std::string message) { return {false, std::move(message)}; }
};

// Delivers at most one answer: the first send reaches the sink, later ones are dropped.
// Movable, so the call can travel into a task; only one owner sends.
class AnswerChannel {
 public:
  using Sink = std::function<void(CommandAnswer)>;

  AnswerChannel() = default;
  explicit AnswerChannel(Sink sink) : sink_(std::move(sink)) {}

  // False when an answer was already sent (or there is no sink).
  bool send(CommandAnswer answer) {
    if (!sink_) return false;
    Sink sink = std::move(sink_);
    sink_ = nullptr;
    sink(std::move(answer));
    return true;
  }
  bool open() const { return static_cast<bool>(sink_); }

 private:
  Sink sink_;
};

struct CommandCall {
  std::string name;
  ArgBody body = Json::object();
  // The label of the calling web view's window ("main" or "widget"); none when the
  // web view belongs to no window.
  std::optional<std::string> window;
  AnswerChannel answer;
};

}  // namespace palimar::app
