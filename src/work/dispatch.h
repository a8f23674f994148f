#pragma once
// Handing a todo to its agent (a terminal for command-line agents; the clipboard for the
// rest), and following the run until the agent reports back.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "platform/ide_input.h"
#include "work/executor.h"
#include "work/launch.h"

namespace palimar::work {

struct DispatchOutcome {
  std::string message;
  std::string agent_name;
  std::string project_path;
  std::string project_name;
  std::optional<std::string> exit_file;
  std::string mode;  // "terminal", "gui" or "folder"
};

// What a dispatch reaches outside the program; tests replace them.
struct DispatchHooks {
  ExecutorSources executors = ExecutorSources::machine();
  std::function<Status(const std::string& script, const std::string& title, const std::string& dir)>
      launch_terminal;
  std::function<void(const std::string& text)> copy_to_clipboard;
  // Opens an IDE or desktop agent on the project; false when it could not be started.
  std::function<bool(const agents::DetectedAgent& agent, const std::string& dir)> open_app;
  // Types the text into the opened app's chat box (agent id, text, title hint). None: the
  // app has no chat hand-over, as for an agent outside the IDE table.
  std::function<platform::IdeInputResult(const std::string& agent_id, const std::string& text,
                                         const std::string& title_hint)>
      hand_over_to_ide;
  // The gateway addresses a terminal run's script sets; none while the gateway is off.
  std::function<std::optional<GatewayEnv>(const std::string& project_name)> gateway_urls;
  // `gateway_port` answers the running gateway's port, none while it is stopped.
  static DispatchHooks machine(std::function<std::optional<uint16_t>()> gateway_port = {});
};

std::string task_text(const std::string& todo_id, const std::string& content,
                      const std::string& project_name, const std::string& project_path,
                      const std::string& sections, const std::string& contract_label);

Result<DispatchOutcome> dispatch_todo(const std::string& todo_id,
                                      const std::optional<std::string>& requested_agent,
                                      const std::optional<std::string>& breakdown, bool prefer_cli,
                                      const DispatchHooks& hooks = DispatchHooks::machine());

// Where the watchers report; events go to every window.
using EmitEvent = std::function<void(std::string_view name, const OrderedJson& payload)>;
using ShowNotification = std::function<void(const std::string& title, const std::string& body)>;
struct RunReports {
  EmitEvent emit;
  ShowNotification notify = [](const std::string&, const std::string&) {};
};

struct WatchTimings {
  std::chrono::milliseconds dispatched_period{4000};
  int dispatched_cycles = 1800;
  std::chrono::milliseconds terminal_period{5000};
  int terminal_cycles = 17280;
  std::chrono::milliseconds grace_period{2000};
  int grace_waits = 15;
};

// Starts the watchers of a dispatched todo on threads of todo_watcher_threads(), which
// the application joins at quit. Each start is a new generation of the todo: a watcher of
// an older dispatch ends at its next look, so a re-run never reports one failure twice.
void start_todo_watchers(const std::string& todo_id, const DispatchOutcome& outcome,
                         RunReports reports, const WatchTimings& timings = {});

// The running watchers of the todo end at their next look, silently.
void end_todo_watchers(const std::string& todo_id);

Result<std::string> run_todo(const std::string& todo_id, const std::optional<std::string>& agent_id,
                             bool prefer_cli, RunReports reports,
                             const DispatchHooks& hooks = DispatchHooks::machine(),
                             const WatchTimings& timings = {});

// Ends the agent's process tree when its pid file names a process of this todo, releases
// the todo's project locks and marks it failed. Never fails.
std::string stop_todo(const std::string& todo_id);

}  // namespace palimar::work
