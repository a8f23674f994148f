// Commands of the application itself: settings, logs, opening paths, autostart, access
// to the data directory, and the two windows.
#include "store/ledger.h"

#include "agents/agent_detection.h"
#include "app/builtin_handlers.h"
#include "app/logs.h"
#include "app/open_paths.h"
#include "app/settings_commands.h"
#include "app/system_settings.h"
#include "app/windows.h"
#include "store/project.h"
#include "work/todos.h"

namespace palimar::app {
namespace {

// Detection also lists agents that are not installed, so the flag is counted, not the length of
// the list. It runs anew on each call.
size_t installed_agent_count() {
  size_t n = 0;
  for (const auto& a : agents::detect_agents()) n += a.installed ? 1 : 0;
  return n;
}

// Built anew on each call, so no list of paths is kept here between two commands.
std::vector<std::filesystem::path> project_paths() {
  std::vector<std::filesystem::path> out;
  for (const auto& p : store::load_projects()) out.emplace_back(p.path);
  return out;
}

}  // namespace

// The window handlers hold `windows` by reference, so the controller must outlive the registry and
// any handler still running. The other handlers capture nothing and keep no state here between
// calls.
void register_app_handlers(HandlerRegistry& r, WindowController& windows) {
  using Ctx = const CommandContext&;
  r.add("get_config", [](Ctx) { return get_config(); });
  r.add("update_config", [](Ctx, store::ConfigPatch patch) { return update_config(patch); });
  r.add("get_app_info", [](Ctx) { return get_app_info(installed_agent_count()); });
  r.add("log_frontend_error", [](Ctx, std::string message, std::optional<std::string> stack) {
    log_frontend_error(message, stack);
    // The page gets this same answer whatever became of the log entry, as the call above reports
    // nothing back to it.
    return Status();
  });
  r.add("export_diagnostics", [](Ctx) {
    DiagnosticsCounts counts;
    counts.projects = store::load_projects().size();
    const auto entries = store::read_ledger();
    counts.ledger_entries = entries->size();
    // By the exact status text; a todo in any other state is in none of the four.
    for (const work::Todo& todo : work::derive_todos(*entries)) {
      if (todo.status == "open") ++counts.todos_open;
      if (todo.status == "doing") ++counts.todos_doing;
      if (todo.status == "done") ++counts.todos_done;
      if (todo.status == "failed") ++counts.todos_failed;
    }
    counts.installed_agents = installed_agent_count();
    return export_diagnostics(counts);
  });
  // open_path is given the paths of the registered projects along with the one asked for;
  // open_file gets the path alone.
  r.add("open_path", [](Ctx, std::string path) { return open_path(path, project_paths()); });
  r.add("open_file", [](Ctx, std::string path) { return open_file(path); });
  r.add("autostart_status", [](Ctx) { return autostart_status(); });
  r.add("autostart_set", [](Ctx, bool enabled) { return autostart_set(enabled); });
  r.add("acl_status", [](Ctx) { return acl_status(); });
  r.add("harden_data_acl", [](Ctx) { return harden_data_acl(); });
  r.add("relax_data_acl", [](Ctx) { return relax_data_acl(); });

  // The window commands pass their argument on unchanged and answer with the controller's own
  // result, so any range check, such as one on the height, has to be made there.
  r.add("set_widget_visible", [&windows](Ctx, bool v) { return windows.set_widget_visible(v); });
  r.add("set_widget_pinned", [&windows](Ctx, bool v) { return windows.set_widget_pinned(v); });
  r.add("set_widget_mini", [&windows](Ctx, bool v) { return windows.set_widget_mini(v); });
  r.add("set_widget_click_through",
        [&windows](Ctx, bool v) { return windows.set_widget_click_through(v); });
  r.add("set_widget_expanded", [&windows](Ctx, bool v) { return windows.set_widget_expanded(v); });
  r.add("set_widget_height", [&windows](Ctx, double h) { return windows.set_widget_height(h); });
  r.add("show_main", [&windows](Ctx) { return windows.show_main(); });
  r.add("set_window_theme",
        [&windows](Ctx, std::string theme) { return windows.set_window_theme(theme); });
  r.add("quit_app", [&windows](Ctx) { return windows.quit_app(); });
}

}  // namespace palimar::app
