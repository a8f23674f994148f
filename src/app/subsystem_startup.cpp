#include "app/subsystem_startup.h"

#include <memory>

#include "app/background_jobs.h"
#include "app/data_dir_watcher.h"
#include "app/workspace_watcher.h"
#include "gateway/commands.h"
#include "store/paths.h"

namespace palimar::app {

namespace {

// The watchers and jobs live as long as the application handle.
struct RunningWatchers {
  std::unique_ptr<DataDirWatcher> data_dir;
  std::unique_ptr<WorkspaceWatcher> workspace;
  std::unique_ptr<BackgroundJobs> jobs;
};

EventSink app_events(AppHandle& app) {
  return [&app](std::string_view name, const OrderedJson& payload) { app.emit(name, payload); };
}

}  // namespace

StartupHooks subsystem_startup_hooks(AppHandle& app) {
  StartupHooks hooks;
  // Starts the gateway when enabled (or kept on by the takeover), then repairs the takeover.
  hooks.start_gateway = [] { gateway::run_gateway_startup(); };
  hooks.start_data_watcher = [&app]() -> Status {
    auto watcher = DataDirWatcher::start(store::data_dir(), app_events(app));
    if (!watcher) return make_error(watcher.error());
    app.shared().get<RunningWatchers>().data_dir = std::move(*watcher);
    return {};
  };
  hooks.start_workspace_watcher = [&app] {
    auto& running = app.shared().get<RunningWatchers>();
    running.workspace = std::make_unique<WorkspaceWatcher>();
    running.workspace->start();
  };
  hooks.start_background_jobs = [&app] {
    app.shared().get<RunningWatchers>().jobs = std::make_unique<BackgroundJobs>(app_events(app));
  };
  return hooks;
}

}  // namespace palimar::app
