#pragma once
// Handing a todo to its agent (a terminal for command-line agents; the clipboard for the
// rest), and following the run until the agent reports back.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "platform/ide_input.h"
#include "work/executor.h"
#include "work/launch.h"

namespace palimar::work {

// How the task reached its agent.
enum class DispatchMode {
  kTerminal,  // a command-line agent runs in a terminal the program started
  kGui,       // an app opened on the project; the task is on the clipboard, perhaps typed in
  kIde,       // typed into the app's chat box, and the box was seen to take it
  kFolder,    // no agent could be started: the task is on the clipboard and in its file
};

struct DispatchOutcome {
  std::string message;
  std::string agent_name;
  std::string project_path;
  std::string project_name;
  std::optional<std::string> exit_file;
  DispatchMode mode = DispatchMode::kFolder;
};

// What a dispatch reaches outside the program. The caller owns it; the application's
// is MachineDispatch, tests give one that records.
class DispatchHost {
 public:
  virtual ~DispatchHost() = default;
  virtual const ExecutorSources& executors() const = 0;
  virtual Status launch_terminal(const std::string& script, const std::string& title,
                                 const std::string& dir) = 0;
  virtual void copy_to_clipboard(const std::string& text) = 0;
  // Opens an IDE or desktop agent on the project; false when it could not be started.
  virtual bool open_app(const agents::DetectedAgent& agent, const std::string& dir) = 0;
  // Types the text into the opened app's chat box (agent id, text, title hint); an app
  // without a chat hand-over answers kNoEdit.
  virtual platform::IdeInputResult hand_over_to_ide(const std::string& agent_id,
                                                    const std::string& text,
                                                    const std::string& title_hint) = 0;
  // The gateway addresses a terminal run's script sets; none while the gateway is off.
  virtual std::optional<GatewayEnv> gateway_urls(const std::string& project_name) = 0;
};

// The desktop's terminal, clipboard, opener and IDE input, and the addresses of the
// gateway `gateway_port` names (none while it is stopped).
class MachineDispatch final : public DispatchHost {
 public:
  explicit MachineDispatch(std::function<std::optional<uint16_t>()> gateway_port = {});
  const ExecutorSources& executors() const override { return executors_; }
  Status launch_terminal(const std::string& script, const std::string& title,
                         const std::string& dir) override;
  void copy_to_clipboard(const std::string& text) override;
  bool open_app(const agents::DetectedAgent& agent, const std::string& dir) override;
  platform::IdeInputResult hand_over_to_ide(const std::string& agent_id, const std::string& text,
                                            const std::string& title_hint) override;
  std::optional<GatewayEnv> gateway_urls(const std::string& project_name) override;

 private:
  MachineExecutors executors_;
  std::function<std::optional<uint16_t>()> gateway_port_;
  // One text file for every hand-over: two at once (the assistant dispatches on threads
  // of its own) would type each other's text.
  std::mutex ide_hand_over_;
};

std::string task_text(const std::string& todo_id, const std::string& content,
                      const std::string& project_name, const std::string& project_path,
                      const std::string& sections, const std::string& contract_label);

Result<DispatchOutcome> dispatch_todo(const std::string& todo_id,
                                      const std::optional<std::string>& requested_agent,
                                      const std::optional<std::string>& breakdown, bool prefer_cli,
                                      DispatchHost& host);

// Ends the agent's process tree when its pid file names a process of this todo, releases
// the todo's project locks and marks it failed. Never fails.
std::string stop_todo(const std::string& todo_id);

}  // namespace palimar::work
