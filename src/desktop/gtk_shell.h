#pragma once
// The desktop shell: GTK windows with WebKit views, the page's invoke channel, native
// events to the page, the tray, the global shortcut and notifications. Everything here
// runs on the GTK main thread except emit() and post(), which may be called from any.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/window_ops.h"
#include "common/result.h"

namespace palimar::desktop {

// The program's own icon, by its name in the hicolor theme (data/icons).
inline constexpr const char* kIconName = "norvane";

struct ServedFile {
  std::string body;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Answers a page's request for a path of the application origin.
using AssetHandler = std::function<ServedFile(std::string_view path)>;
// Called at most once, from any thread, with {"ok": value} or {"err": text} as JSON text.
using Reply = std::function<void(std::string envelope)>;
// A call of the page; `label` is the window whose view sent it.
using InvokeHandler =
    std::function<void(std::string label, std::string command, std::string args_json, Reply reply)>;

struct ShellOptions {
  AssetHandler assets;
  InvokeHandler invoke;
  // Files the page may load by local path (attachment previews); canonical-path checked.
  std::filesystem::path attachment_root;
  std::string main_title = "Palimar · Ostrand工作台";
  std::string widget_title = "Palimar · 桌面组件";
  // Extra script for test builds only; empty in the installed program.
  std::string test_script;
};

class GtkShell : public app::WindowSystem {
 public:
  // Initialises GTK; fails when no display can be opened.
  static Result<std::unique_ptr<GtkShell>> create(ShellOptions options, int* argc, char*** argv);
  ~GtkShell() override;

  // Starts loading the main page: WebKit's helper processes start now, while the program
  // goes on setting itself up. The page's calls are answered once the loop runs.
  void load_main_page();
  // Creates the two windows and loads the page into them (main shown, widget hidden); the
  // main page is loaded here unless load_main_page() came first.
  void create_windows();
  // The tray icon with "打开工作台" and "退出 Palimar"; a desktop without a tray host still
  // gets the indicator object, which simply stays invisible.
  Status create_tray(std::function<void()> on_show, std::function<void()> on_quit);
  // Ctrl+Alt+L, system-wide. Fails when another program holds the combination.
  Status register_shortcut(std::function<void()> on_pressed);

  // To every window, from any thread.
  void emit(std::string_view event, std::string payload_json);

  app::Window* window(std::string_view label) override;
  void post(std::function<void()> fn) override;
  void quit(int exit_code) override;

  // Runs the main loop until quit(); answers the exit code.
  int run();

  struct Impl;

 private:
  explicit GtkShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace palimar::desktop
