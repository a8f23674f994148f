#pragma once
// The setup step of the program: everything between building the windows and running
// the window loop, in its fixed order. The steps are an interface (the Application is
// the one that starts real watchers and servers), so the order and the failure rules
// are tested without a display.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/app_handle.h"
#include "common/result.h"

namespace palimar::app {

// What only a desktop has, given by the desktop shell (the application has no toolkit
// of its own). Without one (the test host) there is no tray and no shortcut.
class DesktopPieces {
 public:
  virtual ~DesktopPieces() = default;
  // Fails the start when it fails.
  virtual Status create_tray(std::function<void()> on_show, std::function<void()> on_quit) = 0;
  // Another program holding the combination only costs the shortcut.
  virtual Status register_shortcut(std::function<void()> on_pressed) = 0;
};

// The steps of the setup step, each run in its turn.
class StartupSteps : public DesktopPieces {
 public:
  // Fails the start when it fails.
  virtual Status start_data_watcher() = 0;
  // Lose only their own feature when they fail. The workspace watcher, the companion and
  // the relays are started only when the settings ask for them.
  virtual void start_workspace_watcher() = 0;
  virtual void start_gateway() = 0;
  virtual void repair_gateway_takeover() = 0;
  virtual void start_companion() = 0;
  virtual void start_ssh_relay() = 0;
  virtual void start_remote_relay() = 0;
  // Builds the snapshot the windows ask for first while their pages are still loading,
  // once everything it shows has started; the pages take it from the cache.
  virtual void warm_first_snapshot() = 0;
  virtual void start_background_jobs() = 0;
};

// The eleven folders made at start, in order.
std::vector<std::filesystem::path> startup_directories();

// Deletes scripts/todo-* last written more than 14 days ago; everything else stays.
void cleanup_old_todo_scripts();

class WindowController;

// Runs the setup step; an error fails the start (the caller ends the process).
Status setup_app(AppHandle& app, WindowController& windows, StartupSteps& steps);

// Brings the main window forward: show, unminimise, focus; failures ignored.
void show_main_window(AppHandle& app);
// A later start of the program: surfaces "main" and tells the page.
void on_second_instance(AppHandle& app, const std::vector<std::string>& args,
                        const std::string& cwd);

}  // namespace palimar::app
