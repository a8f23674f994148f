#include "app/startup.h"

#include <malloc.h>

#include <chrono>

#include "app/logs.h"
#include "app/windows.h"
#include "common/clock.h"
#include "common/file_io.h"
#include "store/config.h"
#include "store/paths.h"

namespace palimar::app {
namespace fs = std::filesystem;

std::vector<fs::path> startup_directories() {
  const fs::path d = store::data_dir();
  return {d,
          d / "proposals",
          d / "injected",
          d / "injected" / "backups",
          d / "hooks",
          d / "personas",
          d / "personas" / "assets",
          d / "skills",
          d / "agents",
          d / "security",
          d / "inbox"};
}

void cleanup_old_todo_scripts() {
  const fs::path dir = store::data_dir() / "scripts";
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  const auto cutoff = common::clock().now() - std::chrono::hours(24 * 14);
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    if (!it->path().filename().string().starts_with("todo-")) continue;
    std::error_code tec;
    const auto written = fs::last_write_time(it->path(), tec);
    if (tec) continue;
    const auto written_sys = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        fs::file_time_type::clock::to_sys(written));
    if (written_sys >= cutoff) continue;
    std::error_code rec;
    if (!fs::is_directory(it->symlink_status(rec))) fs::remove(it->path(), rec);
  }
}

void show_main_window(AppHandle& app) {
  Window* main = app.windows().window("main");
  if (!main) return;
  (void)main->show();
  (void)main->unminimize();
  (void)main->focus();
}

void on_second_instance(AppHandle& app, const std::vector<std::string>& args,
                        const std::string& cwd) {
  if (Window* main = app.windows().window("main")) {
    (void)main->unminimize();
    (void)main->show();
    (void)main->focus();
  }
  OrderedJson payload = OrderedJson::array();
  payload.push_back(args);
  payload.push_back(cwd);
  app.emit("second-instance", payload);
}

Status setup_app(AppHandle& app, WindowController& windows, StartupSteps& h) {
  // glibc gives each of the many worker threads an arena of its own, and memory freed in
  // one stays there: after a burst of commands the process kept several times its working
  // set. A few arenas shared by all threads hold it within bounds; set before any command runs.
  (void)::mallopt(M_ARENA_MAX, 4);
  install_crash_hook();
  for (const fs::path& dir : startup_directories()) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return make_error("创建数据目录失败：" + ec.message());
  }
  (void)common::remove_stale_temp_files(startup_directories());
  // Here, before any other thread reads the settings: loads never write.
  (void)store::write_defaults_if_missing();
  {
    auto on_show = [&app] { show_main_window(app); };
    auto on_quit = [&app] { app.windows().quit(0); };
    if (auto s = h.create_tray(on_show, on_quit); !s) return s;
  }
  cleanup_old_todo_scripts();
  (void)h.register_shortcut([&windows] { windows.on_widget_pin_shortcut(); });
  if (auto s = h.start_data_watcher(); !s) return s;
  if (store::load_config().watch_workspace) h.start_workspace_watcher();
  const store::Config config = store::load_config();
  h.start_gateway();
  h.repair_gateway_takeover();
  if (config.companion_enabled) h.start_companion();
  if (config.relay_enabled) h.start_ssh_relay();
  if (config.companion_enabled) h.start_remote_relay();
  windows.place_main_window();
  windows.place_widget_at_startup();
  h.warm_first_snapshot();
  h.start_background_jobs();
  return {};
}

}  // namespace palimar::app
