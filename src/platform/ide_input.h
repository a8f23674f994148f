#pragma once
// Typing a task into the chat box of an IDE or desktop assistant that is already open.
// The work is done by the helper program `palimar-ide-input` beside our own executable
// (it talks to the desktop's accessibility bus, AT-SPI); this is the one place that starts
// it and reads its answer.
//
// What a caller does, in order:
//   1. Look up the app's process name with `ide_process_name(agent_id)`; none means the
//      app has no chat hand-over (answer "no edit" without running anything).
//   2. When it opens the app itself, give the app's process the variables of
//      `ide_accessibility_env()` (set those in `set`, remove those in `unset`), so that the
//      toolkit publishes its widgets on the accessibility bus.
//   3. Write the text to a file of its own (UTF-8) and fill an `IdeInputRequest`.
//   4. Call `run_ide_input_with_retries` (blocks for seconds: never on the window's
//      thread), then delete the text file, whatever the outcome.
//   5. Read `IdeInputResult::outcome`; for `kFailed` show `failure` to the user.
//
// The helper speaks one line per fact on standard output: "STAGE=WINDOW", "STAGE=LOCATED",
// "STAGE=WRITTEN", "STAGE=SENT" as it gets further, then one "RESULT=<value>" with a
// matching exit code: UIA_CONFIRMED / UIA_SENT / UIA_FILLED (0), NO_WINDOW (1), NO_TEXT (2),
// NO_EDIT (3), PASTE_FAIL (4), PASTE_EMPTY (5), SEND_FAIL (6), FOCUS_LOST (7).

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace palimar::platform {

enum class IdeInputOutcome {
  kConfirmed,  // sent, and the chat box was empty afterwards
  kSent,       // Enter sent, but the box could not be read or still held text
  kFilled,     // the text was put in and not sent
  kNoWindow,   // no window of the app (after every attempt of the retry loop)
  kNoEdit,     // no usable chat input in the window
  kFailed,     // anything else; `failure` says what
};

struct IdeInputResult {
  IdeInputOutcome outcome = IdeInputOutcome::kFailed;
  // The value of the first "RESULT=" line ("UIA_CONFIRMED", "PASTE_EMPTY", ...); empty when
  // the helper printed none.
  std::string result;
  // The "STAGE=" values in the order printed.
  std::vector<std::string> stages;
  // The helper's exit code; -1 when it was not started or did not exit by itself.
  int exit_code = -1;
  // For kFailed: the text for the user (the helper's result line, or one of ours).
  std::string failure;
  // How many times the helper ran (the retry loop runs it again on a missing window).
  int runs = 0;
};

// The text of a run that printed no result line.
inline constexpr std::string_view kIdeInputNoResult = "IDE 派单脚本没有返回结果";
// The text when the helper could not be started; the system's reason follows a colon.
inline constexpr std::string_view kIdeInputStartFailed = "无法启动 IDE 输入助手";

// Reads one run's standard output (any bytes; invalid UTF-8 is replaced). The outcome
// follows the result lines in this order of precedence: UIA_CONFIRMED, UIA_SENT,
// UIA_FILLED, NO_EDIT, NO_WINDOW; any other run is kFailed with the first whole line that
// begins with "RESULT=" as its text, or kIdeInputNoResult when there is none. `runs` is 1.
IdeInputResult parse_ide_input_output(std::string_view output, int exit_code);

struct IdeInputRequest {
  // The app's process name (see ide_process_name); compared without regard to ASCII case
  // with the app's accessible name and its process's command and executable names.
  std::string process_name;
  // Process ids of the app when the caller started it; the app's windows may belong to
  // them or to any process below them. Either this or process_name must be given.
  std::vector<long> pids;
  // The file holding the text to type (UTF-8; a leading byte-order mark is dropped).
  std::filesystem::path text_file;
  // Prefers the window whose title contains it, ignoring case; blank: the first window.
  std::string title_hint;
  // How long the helper looks for a chat input before it answers NO_EDIT.
  std::chrono::milliseconds element_timeout{6000};
  // The helper program; none: `palimar-ide-input` beside our own executable.
  std::optional<std::filesystem::path> helper;
};

struct IdeInputTiming {
  // Runs in all while the helper answers NO_WINDOW (an app that was just opened may not
  // have its window yet).
  int attempts = 6;
  // The pause between two such runs (none after the last).
  std::chrono::milliseconds pause{1500};
};

// One run of the helper. Runs of this process never overlap (they would share the keyboard
// focus and the clipboard): a second caller waits for the first. Blocks until it ends (at most the
// element time-out plus a fixed allowance for its own waits). A helper that cannot be started gives
// kFailed with kIdeInputStartFailed and the reason.
IdeInputResult run_ide_input(const IdeInputRequest& request);

// Runs the helper until it answers anything but NO_WINDOW, at most `timing.attempts`
// times; the answer of the last run, with `runs` set.
IdeInputResult run_ide_input_with_retries(const IdeInputRequest& request,
                                          const IdeInputTiming& timing = {});

// The process name of an app whose chat box can be reached, by agent id ("cursor" gives
// "Cursor"); none for every other agent.
std::optional<std::string> ide_process_name(std::string_view agent_id);

// What an app we open needs in its environment to publish its widgets on the
// accessibility bus: Chromium-based apps look for ACCESSIBILITY_ENABLED=1, GTK apps need
// the bridge modules and must not find NO_AT_BRIDGE.
using IdeAccessibilityEnv = EnvironmentChange;
// `gtk_modules` is the value of GTK_MODULES the app would otherwise get (none: unset);
// the modules already listed there are kept.
IdeAccessibilityEnv ide_accessibility_env(std::optional<std::string_view> gtk_modules);
// The same for our own environment's GTK_MODULES.
IdeAccessibilityEnv ide_accessibility_env();

}  // namespace palimar::platform
