/*
 * Compares the command name with the known constants in turn and wraps each outcome as a JSON
 * object with the single key ok or err. Dialog answers are checked when queued, so answering a
 * dialog just hands out the oldest one unexamined.
 */
#include "host_builtins.h"

#include "app/bridge_script.h"
#include "common/text.h"

namespace palimar::uihost {
namespace {

std::string ok(const Json& value) { return common::dump_json(Json{{"ok", value}}); }
std::string err(std::string_view text) {
  return common::dump_json(Json{{"err", std::string(text)}});
}

// An empty list passes, as the loop finds nothing to reject; [1] or an object fails.
bool is_dialog_answer(const Json& v) {
  if (v.is_null() || v.is_string()) return true;
  if (!v.is_array()) return false;
  for (const Json& item : v)
    if (!item.is_string()) return false;
  return true;
}

}  // namespace

std::string HostBuiltins::answer(std::string_view command, std::string_view,
                                 std::string_view args_text) {
  if (command == app::kPluginEmit) {
    auto args = common::parse_ordered_json(common::is_blank(args_text) ? "{}" : args_text);
    if (!args || !args->is_object() || !args->contains("event") || !(*args)["event"].is_string())
      return err("事件名无效");
    const std::string event = (*args)["event"].get<std::string>();
    // Server-sent events are line-based, so a line break in the name would split the event's
    // field.
    if (event.empty() || event.find_first_of("\r\n") != std::string::npos) return err("事件名无效");
    // A missing payload is emitted as null.
    app_.emit(event, args->value("payload", OrderedJson()));
    return ok(nullptr);
  }
  // The host loads both pages at once, as the browser asks it.
  if (command == app::kPluginWindowDrawn) return ok(nullptr);
  if (command == app::kPluginDialogOpen) {
    if (dialog_answers_.empty()) return ok(nullptr);
    Json next = std::move(dialog_answers_.front());
    dialog_answers_.pop_front();
    return ok(next);
  }
  return err("Command " + std::string(command) + " not found");
}

Status HostBuiltins::queue_dialog_answer(std::string_view body) {
  // A blank body queues a null, which uses up one dialog's turn: blank, then "/a" gives null
  // first, "/a" second.
  auto value = common::parse_json(common::is_blank(body) ? "null" : body);
  if (!value) return make_error(value.error());
  if (!is_dialog_answer(*value))
    return make_error("a dialog answer is null, a path or a list of paths");
  dialog_answers_.push_back(std::move(*value));
  return {};
}

}  // namespace palimar::uihost
