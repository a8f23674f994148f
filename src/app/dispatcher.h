#pragma once
// Routes each call from the page to its command: exact name match, arguments read in the
// row's order, the main-window rule, the handler run as the row's mode says, and exactly
// one answer through the call's channel. A command without a registered handler answers
// "该功能尚未就绪：<name>".

#include <string>
#include <string_view>

#include "app/app_handle.h"
#include "app/async_runtime.h"
#include "app/command_call.h"
#include "app/command_registry.h"

namespace palimar::app {

inline constexpr std::string_view kMainWindowOnlyText = "该操作只能在 Palimar 主窗口执行";
inline constexpr std::string_view kCleanupMainWindowNote = "清理只能在主窗口执行";
inline constexpr std::string_view kNotWindowText = "the calling web view is not part of a window";

std::string not_ready_text(std::string_view name);
// The shell's answer to a name that no command has.
std::string command_not_found_text(std::string_view name);

// "main" exactly, or the refusal.
Status require_main_window(std::string_view label);

// The lane a TaskLane call waits on: the row's resource, and for a keyed row the value
// of its key argument ("project:p-1").
std::string lane_of(const CommandRow& command_row, const ArgBody& body);

class Dispatcher {
 public:
  // All three must outlive the dispatcher and every task it handed to the run time.
  // Every handler is given `stop` (the program's quit) to pass on to its long work.
  Dispatcher(AppHandle& app, const HandlerRegistry& handlers, AsyncRuntime& runtime,
             std::stop_token stop = {});

  // True when the name is a command; the call is then answered, now (caller mode) or
  // later from a task. False for any other name: the call is left untouched, unanswered,
  // for the shell to reject.
  bool dispatch(CommandCall&& call);

 private:
  void run(const CommandRow& command_row, CommandCall call) const;
  void answer(const CommandRow& command_row, const RawHandler& handler, CommandCall& call,
              ArgList& args) const;

  AppHandle& app_;
  const HandlerRegistry& handlers_;
  AsyncRuntime& runtime_;
  std::stop_token stop_;
};

// What a shell does with a call: dispatch it, or answer the not-found text.
void handle_invoke(Dispatcher& dispatcher, CommandCall call);

}  // namespace palimar::app
