#pragma once
// The running program, assembled in one place. The desktop program and the test host
// each build one Application over their own application handle (the toolkit's windows
// and events, or the recording stand-in), so both run the same links between the
// subsystems, the same handlers on the same threads, and the same start-up. It owns the
// async run time, the dispatcher, the window controller, the gateway, session chat's tables,
// the writer of the agents' instruction files, and the watchers and jobs that the setup step
// starts; shut_down stops and joins all of them.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/app_handle.h"
#include "app/async_runtime.h"
#include "app/background_jobs.h"
#include "app/command_registry.h"
#include "app/dispatcher.h"
#include "app/startup.h"
#include "app/update_state.h"
#include "app/windows.h"
#include "app/workspace_watcher.h"
#include "assistant/assistant.h"
#include "chat/chat_state.h"
#include "companion/companion.h"
#include "companion/delegate.h"
#include "gateway/gateway_service.h"
#include "git/github_connection.h"
#include "inject/contract_writer.h"
#include "work/dispatch.h"
#include "work/todo_runs.h"

namespace palimar::app {

struct ApplicationOptions {
  AsyncRuntimeOptions runtime;
  JobTiming jobs;
  WorkspaceTiming workspace;
  // When not 0, stands in for a lower fs.inotify.max_user_watches in the workspace
  // watcher (the test host's tests reach the limit with a few folders).
  size_t workspace_watch_limit = 0;
  // Whether the setup step starts the servers the settings switch on. The test host
  // leaves them off: it must not take the program's fixed ports from a running
  // workbench or from other hosts; its tests start them through their commands.
  bool start_servers = true;
  // What the companion is built with (tests give it the machine's addresses).
  companion::CompanionOptions companion;
  // Where updates come from; none is the build's own sources (the test host points them
  // at loopback servers).
  std::optional<UpdateSources> update_sources;
  // The GitHub API the GitHub commands reach.
  git::GithubEndpoint github;
  // Called once the start-up pass is over (the test host waits for it before it
  // announces itself, so its tests begin on a settled profile).
  std::function<void()> after_startup_pass;
  // The assistant's key store, extra trust anchor and model time limit.
  assistant::AssistantOptions assistant;
};

class Application : private StartupSteps {
 public:
  // `handle` must outlive the application.
  explicit Application(AppHandle& handle, ApplicationOptions options = {});
  // Shuts down.
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  AppHandle& handle() { return handle_; }
  // Handlers refused while the commands were bound; the program does not start with any.
  const std::vector<std::string>& errors() const { return registry_.errors(); }
  // Whether a subsystem has bound the command (the others answer "not ready").
  bool handles(std::string_view command) const { return registry_.find(command) != nullptr; }
  Dispatcher& dispatcher() { return dispatcher_; }
  WindowController& windows() { return windows_; }
  gateway::GatewayService& gateway() { return gateway_; }
  // The one worker that writes agents' instruction files.
  inject::ContractWriter& contract_writer() { return contract_writer_; }
  std::shared_ptr<const Subsystems> services() const { return services_; }
  chat::ChatState& chat() { return chat_; }
  // What todo launches reach of the desktop, with this application's gateway addresses.
  work::DispatchHost& launches() { return launches_; }
  // The watched runs of launched todos; joined at shut-down.
  work::TodoRuns& todo_runs() { return todo_runs_; }
  // The API assistant's keys, hand-overs and model endpoint.
  assistant::Assistant& assistant() { return assistant_; }
  Updater& updater() { return updater_; }
  const git::GithubEndpoint& github_endpoint() const { return options_.github; }
  // What the phone's routes act through.
  const std::shared_ptr<companion::CompanionDelegate>& desktop_companion() const {
    return desktop_companion_;
  }
  // The companion server, its phones, transfers and relays.
  companion::Companion& companion() { return companion_; }

  // The setup step. `desktop` brings what only a desktop has (the tray and the global
  // shortcut; none in the test host) and must outlive the call; the watchers, servers
  // and jobs are the application's own.
  Status start(DesktopPieces* desktop);

  // Stops the watchers and the jobs and waits for them and for every command handed to
  // the run time. Later calls do nothing.
  void shut_down();
  // The quit: hides the windows, asks every command at work to stop, then shuts down as
  // above but waits at most `bound`. False when work is still running then: the caller
  // ends the process at once, or destroys the application, which waits for that work.
  bool shut_down_within(std::chrono::milliseconds bound);

 private:
  struct Running {
    std::unique_ptr<DataDirWatcher> data_dir;
    std::unique_ptr<WorkspaceWatcher> workspace;
    std::unique_ptr<BackgroundJobs> jobs;
  };

  EventSink events();

  // The setup step's turns.
  Status create_tray(std::function<void()> on_show, std::function<void()> on_quit) override;
  Status register_shortcut(std::function<void()> on_pressed) override;
  Status start_data_watcher() override;
  void start_workspace_watcher() override;
  void start_gateway() override;
  void repair_gateway_takeover() override;
  void start_companion() override;
  void start_ssh_relay() override;
  void start_remote_relay() override;
  void warm_first_snapshot() override;
  void start_background_jobs() override;

  AppHandle& handle_;
  ApplicationOptions options_;
  // Before the services and handlers that queue on it, so it is the last to go.
  inject::ContractWriter contract_writer_;
  // Before the services: the snapshot's chat rows read it. Shared with the chat threads,
  // which keep it alive should one outlive the wait for them at shut-down.
  std::shared_ptr<chat::ChatState> chat_owner_ = std::make_shared<chat::ChatState>();
  chat::ChatState& chat_ = *chat_owner_;
  // Before the services and the companion, which launch and watch todos through them.
  work::MachineDispatch launches_;
  work::TodoRuns todo_runs_;
  assistant::Assistant assistant_;
  Updater updater_;
  std::shared_ptr<Subsystems> services_;
  // After the writer, the chat state and the services it acts on.
  std::shared_ptr<companion::CompanionDelegate> desktop_companion_;
  // After the delegate its server acts through: it stops (and joins) first.
  companion::Companion companion_;
  WindowController windows_;
  gateway::GatewayService gateway_;
  HandlerRegistry registry_;
  // Before the dispatcher, which hands its token to every handler.
  std::stop_source stop_;
  AsyncRuntime runtime_;
  Dispatcher dispatcher_;
  std::mutex running_mutex_;
  Running running_;
  bool shut_down_ = false;
  // The desktop of the start in progress.
  DesktopPieces* desktop_ = nullptr;
  // The shut-down a bounded quit stopped waiting for.
  std::thread shutting_down_;
};

}  // namespace palimar::app
