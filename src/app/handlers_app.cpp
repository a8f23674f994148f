// Commands of the application itself: settings, logs, opening paths, autostart, access
// to the data directory, and the two windows.
#include <mutex>

#include "store/ledger.h"

#include "agents/agent_detection.h"
#include "app/builtin_handlers.h"
#include "app/logs.h"
#include "app/open_paths.h"
#include "app/settings_commands.h"
#include "app/system_settings.h"
#include "app/windows.h"
#include "store/project.h"

namespace palimar::app {
namespace {

size_t installed_agent_count() {
  size_t n = 0;
  for (const auto& a : agents::detect_agents()) n += a.installed ? 1 : 0;
  return n;
}

std::vector<std::filesystem::path> project_paths() {
  std::vector<std::filesystem::path> out;
  for (const auto& p : store::load_projects()) out.emplace_back(p.path);
  return out;
}

// One controller per application, made on first use with that application's windows.
struct WindowControllerSlot {
  std::once_flag once;
  std::unique_ptr<WindowController> controller;
};

}  // namespace

WindowController& window_controller(AppHandle& app) {
  auto& slot = app.shared().get<WindowControllerSlot>();
  std::call_once(slot.once, [&] {
    slot.controller = std::make_unique<WindowController>(app.windows(), app.emitter());
  });
  return *slot.controller;
}

void register_app_handlers(HandlerRegistry& r) {
  using Ctx = const CommandContext&;
  r.add("get_config", [](Ctx) { return get_config(); });
  r.add("update_config", [](Ctx, store::Config c) { return update_config(std::move(c)); });
  r.add("get_app_info", [](Ctx) { return get_app_info(installed_agent_count()); });
  r.add("log_frontend_error", [](Ctx, std::string message, std::optional<std::string> stack) {
    log_frontend_error(message, stack);
    return Status();
  });
  r.add("export_diagnostics", [](Ctx) {
    DiagnosticsCounts counts;
    counts.projects = store::load_projects().size();
    counts.ledger_entries = store::read_ledger()->size();
    counts.installed_agents = installed_agent_count();
    return export_diagnostics(counts);
  });
  r.add("open_path", [](Ctx, std::string path) { return open_path(path, project_paths()); });
  r.add("open_file", [](Ctx, std::string path) { return open_file(path); });
  r.add("autostart_status", [](Ctx) { return autostart_status(); });
  r.add("autostart_set", [](Ctx, bool enabled) { return autostart_set(enabled); });
  r.add("acl_status", [](Ctx) { return acl_status(); });
  r.add("harden_data_acl", [](Ctx) { return harden_data_acl(); });
  r.add("relax_data_acl", [](Ctx) { return relax_data_acl(); });

  r.add("set_widget_visible",
        [](Ctx c, bool v) { return window_controller(c.app).set_widget_visible(v); });
  r.add("set_widget_pinned",
        [](Ctx c, bool v) { return window_controller(c.app).set_widget_pinned(v); });
  r.add("set_widget_mini",
        [](Ctx c, bool v) { return window_controller(c.app).set_widget_mini(v); });
  r.add("set_widget_click_through",
        [](Ctx c, bool v) { return window_controller(c.app).set_widget_click_through(v); });
  r.add("set_widget_expanded",
        [](Ctx c, bool v) { return window_controller(c.app).set_widget_expanded(v); });
  r.add("set_widget_height",
        [](Ctx c, double h) { return window_controller(c.app).set_widget_height(h); });
  r.add("show_main", [](Ctx c) { return window_controller(c.app).show_main(); });
  r.add("set_window_theme",
        [](Ctx c, std::string theme) { return window_controller(c.app).set_window_theme(theme); });
  r.add("quit_app", [](Ctx c) { return window_controller(c.app).quit_app(); });
}

}  // namespace palimar::app
