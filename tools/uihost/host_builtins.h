#pragma once
// The built-in calls ("plugin:…") that the desktop shell answers itself, answered by the
// test host without a desktop. Events the page emits go to every window; the file
// dialog takes its answers from a queue that the test fills beforehand, one answer per
// dialog, and an empty queue answers null (the user cancelled). Runs on one thread.

#include <deque>
#include <string>
#include <string_view>

#include "app/app_handle.h"
#include "common/json.h"
#include "common/result.h"

namespace palimar::uihost {

class HostBuiltins {
 public:
  explicit HostBuiltins(app::AppHandle& app) : app_(app) {}

  // The answer envelope ({"ok": …} or {"err": …}) for a "plugin:…" command.
  std::string answer(std::string_view command, std::string_view label, std::string_view args_text);

  // Queues the next dialog answer: JSON null, a path, or a list of paths.
  Status queue_dialog_answer(std::string_view body);

 private:
  app::AppHandle& app_;
  std::deque<Json> dialog_answers_;
};

}  // namespace palimar::uihost
