#include "app/application.h"

#include <future>

#include "app/builtin_handlers.h"
#include "app/companion_operations.h"
#include "app/logs.h"
#include "app/snapshot.h"
#include "app/subsystems.h"
#include "chat/chat_runs.h"
#include "gateway/commands.h"
#include "gateway/takeover.h"
#include "store/ledger.h"
#include "store/paths.h"

namespace palimar::app {

Application::Application(AppHandle& handle, ApplicationOptions options)
    : handle_(handle),
      options_(options),
      launches_([this]() -> std::optional<uint16_t> {
        if (!gateway_.running()) return std::nullopt;
        return gateway_.current_port();
      }),
      assistant_(options.assistant),
      updater_{options.update_sources.value_or(production_update_sources())},
      services_(std::make_shared<Subsystems>(contract_writer_, &chat_)),
      desktop_companion_(make_desktop_companion(services_, contract_writer_, chat_, &handle,
                                                &todo_runs_, &launches_)),
      companion_(options.companion),
      windows_(handle.windows(), handle.emitter()),
      runtime_(options.runtime),
      dispatcher_(handle, registry_, runtime_, stop_.get_token()) {
  register_builtin_handlers(registry_, *this);
  // The ledger is the slowest input of the first snapshot. Parsed now, beside the windows'
  // own start, it is ready when the setup step builds that snapshot (the parse is kept
  // while it is read; nothing here writes or reads the settings).
  runtime_.spawn_blocking([] { (void)store::read_ledger(); });
  // A refresh of the instruction files that throws has no caller to answer.
  contract_writer_.start(
      [](const std::string& what) { report_internal_failure("contract refresh: " + what); });
}

Application::~Application() {
  if (shutting_down_.joinable()) shutting_down_.join();
  shut_down();
}

EventSink Application::events() {
  return [this](std::string_view name, const OrderedJson& payload) { handle_.emit(name, payload); };
}

Status Application::start(DesktopPieces* desktop) {
  desktop_ = desktop;
  Status started = setup_app(handle_, windows_, *this);
  desktop_ = nullptr;
  return started;
}

Status Application::create_tray(std::function<void()> on_show, std::function<void()> on_quit) {
  return desktop_ ? desktop_->create_tray(std::move(on_show), std::move(on_quit)) : Status{};
}

Status Application::register_shortcut(std::function<void()> on_pressed) {
  return desktop_ ? desktop_->register_shortcut(std::move(on_pressed)) : Status{};
}

Status Application::start_data_watcher() {
  auto watcher = DataDirWatcher::start(store::data_dir(), events());
  PALIMAR_TRY(watcher);
  std::lock_guard lock(running_mutex_);
  running_.data_dir = std::move(*watcher);
  return {};
}

void Application::start_workspace_watcher() {
  std::lock_guard lock(running_mutex_);
  running_.workspace = std::make_unique<WorkspaceWatcher>(options_.workspace, common::clock(),
                                                          options_.workspace_watch_limit);
  // A project that is now only partly watched (or whole again) shows so on the page.
  running_.workspace->on_limits_changed([this] { emit_ledger_changed(events()); });
  running_.workspace->start();
}

// Starts the gateway when enabled (or kept on by the takeover).
void Application::start_gateway() {
  if (options_.start_servers) gateway_.start_at_startup();
}

void Application::repair_gateway_takeover() {
  if (options_.start_servers) gateway::check_hijack_at_startup(gateway_);
}

void Application::start_companion() {
  if (options_.start_servers) run_companion_startup(companion_, desktop_companion_);
}

void Application::start_ssh_relay() {
  if (options_.start_servers) companion::run_ssh_relay_startup(companion_.ssh_relay());
}

void Application::start_remote_relay() {
  if (options_.start_servers) companion_.remote_relay().run_startup();
}

void Application::warm_first_snapshot() {
  // A build that fails is recorded by get_snapshot; the page's own request then tries again.
  runtime_.spawn_blocking([services = services_] { (void)get_snapshot(*services); });
}

void Application::start_background_jobs() {
  std::lock_guard lock(running_mutex_);
  running_.jobs = std::make_unique<BackgroundJobs>(services_, events(), options_.jobs,
                                                   options_.after_startup_pass);
}

bool Application::shut_down_within(std::chrono::milliseconds bound) {
  if (shutting_down_.joinable()) return false;
  for (const char* label : {"main", "widget"}) {
    if (Window* w = handle_.windows().window(label)) (void)w->hide();
  }
  stop_.request_stop();
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  shutting_down_ = std::thread([this, done] {
    set_thread_name("shut-down");
    shut_down();
    done->set_value();
  });
  if (finished.wait_for(bound) != std::future_status::ready) return false;
  shutting_down_.join();
  return true;
}

void Application::shut_down() {
  // A quit without a bound stops long work as well; it just waits for all of it.
  stop_.request_stop();
  Running stopping;
  {
    std::lock_guard lock(running_mutex_);
    if (shut_down_) return;
    shut_down_ = true;
    stopping = std::move(running_);
  }
  // The jobs first: their passes write what the watchers would report.
  stopping.jobs.reset();
  stopping.workspace.reset();
  stopping.data_dir.reset();
  runtime_.join();
  // Chat turns report to the handle; none may outlive the application.
  chat::stop_all_chat_runs(chat_, std::chrono::seconds(10));
  // A turn still running past that wait keeps its state, but reports nowhere.
  chat_.close_sink();
  // Hand-overs to agents are watched on threads of their own.
  assistant_.tasks().stop();
  gateway_.stop();
  // The relays, the tunnel and the server, each thread of theirs joined: nothing of the
  // companion runs once this returns.
  companion_.stop();
  // Todo runs are watched on threads that report to the handle; everything that starts
  // them has ended above.
  todo_runs_.stop_watchers();
  // Last: the jobs and the commands above may still have handed it writes.
  contract_writer_.stop();
}

}  // namespace palimar::app
