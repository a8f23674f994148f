#pragma once
// The setup step of the program: everything between building the windows and running
// the window loop, in its fixed order. The desktop pieces (tray, shortcut) and the
// subsystems' start functions come in as hooks (Application::start fills in its own),
// so the order and the failure rules are tested without a display.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/app_handle.h"
#include "common/result.h"

namespace palimar::app {

struct StartupHooks {
  // Fail the start when they fail.
  std::function<Status(std::function<void()> on_show, std::function<void()> on_quit)> create_tray;
  std::function<Status(std::function<void()> on_pressed)> register_shortcut;
  std::function<Status()> start_data_watcher;
  // Lose only their own feature when they fail.
  std::function<void()> start_workspace_watcher;
  std::function<void()> start_gateway;
  std::function<void()> repair_gateway_takeover;
  std::function<void()> start_companion;
  std::function<void()> start_ssh_relay;
  std::function<void()> start_remote_relay;
  std::function<void()> start_background_jobs;
};

// The eleven folders made at start, in order.
std::vector<std::filesystem::path> startup_directories();

// Deletes scripts/todo-* last written more than 14 days ago; everything else stays.
void cleanup_old_todo_scripts();

class WindowController;

// Runs the setup step; an error fails the start (the caller ends the process).
Status setup_app(AppHandle& app, WindowController& windows, const StartupHooks& hooks);

// Brings the main window forward: show, unminimise, focus; failures ignored.
void show_main_window(AppHandle& app);
// A later start of the program: surfaces "main" and tells the page.
void on_second_instance(AppHandle& app, const std::vector<std::string>& args,
                        const std::string& cwd);

}  // namespace palimar::app
