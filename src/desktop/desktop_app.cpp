#include "desktop/desktop_app.h"

#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "app/application.h"
#include "app/embedded_assets.h"
#include "app/invoke_envelope.h"
#include "app/logs.h"
#include "common/json.h"
#include "desktop/gtk_shell.h"
#include "platform/clipboard.h"
#include "platform/single_instance.h"
#include "store/paths.h"

namespace palimar::desktop {
namespace {

constexpr std::chrono::milliseconds kQuitBound{3000};

class ShellAppHandle final : public app::AppHandle {
 public:
  explicit ShellAppHandle(GtkShell& shell) : shell_(shell) {}
  void emit(std::string_view event, const OrderedJson& payload) override {
    shell_.emit(event, common::dump_json(payload));
  }
  void notify(std::string_view title, std::string_view body) override {
    // libnotify belongs to the main loop's thread like the rest of the toolkit.
    shell_.post([title = std::string(title), body = std::string(body)] {
      if (!notify_is_initted()) notify_init("Palimar");
      NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), kIconName);
      notify_notification_show(n, nullptr);
      g_object_unref(n);
    });
  }
  app::WindowSystem& windows() override { return shell_; }

 private:
  GtkShell& shell_;
};

// The toolkit's clipboard, set on the main loop, where GTK must be used.
class ToolkitClipboard final : public platform::Clipboard {
 public:
  explicit ToolkitClipboard(GtkShell& shell) : shell_(shell) {}
  void set_text(const std::string& text) override {
    shell_.post([text] {
      gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(),
                             static_cast<gint>(text.size()));
      gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    });
  }

 private:
  GtkShell& shell_;
};

// The tray and the global shortcut are the shell's.
class ShellPieces : public app::DesktopPieces {
 public:
  explicit ShellPieces(GtkShell& shell) : shell_(shell) {}
  Status create_tray(std::function<void()> on_show, std::function<void()> on_quit) override {
    return shell_.create_tray(std::move(on_show), std::move(on_quit));
  }
  Status register_shortcut(std::function<void()> on_pressed) override {
    return shell_.register_shortcut(std::move(on_pressed));
  }

 private:
  GtkShell& shell_;
};

ServedFile serve_asset(std::string_view path) {
  ServedFile out;
  auto asset = app::find_asset(path);
  if (!asset) {
    out.content_type = "text/plain";
    return out;
  }
  out.body = std::move(asset->body);
  out.content_type = asset->content_type;
  if (!asset->csp.empty()) out.headers.emplace_back("Content-Security-Policy", asset->csp);
  return out;
}

std::string current_directory() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
}

}  // namespace

int run_desktop(int argc, char** argv, const DesktopOptions& options) {
  platform::InstanceMessage me;
  for (int i = 0; i < argc; ++i) me.args.emplace_back(argv[i]);
  me.cwd = current_directory();
  auto instance =
      platform::SingleInstance::acquire(platform::single_instance_lock_path(store::data_dir()),
                                        platform::single_instance_socket_path(), me);
  if (!instance) {
    // Without the lock nothing stops a second copy from writing the same data directory
    // beside this one.
    const std::string message = "单实例检查失败，本次不启动：" + instance.error();
    app::report_internal_failure(message);
    std::fprintf(stderr, "norvane: %s\n", message.c_str());
    return 1;
  }
  // Another instance took our arguments; it surfaces its own window.
  if (!*instance) return 0;

  app::Dispatcher* dispatcher = nullptr;
  ShellOptions shell_options;
  shell_options.assets = serve_asset;
  shell_options.attachment_root = store::data_dir() / "attachments";
  shell_options.test_script = options.test_script;
  shell_options.invoke = [&dispatcher](std::string label, std::string command, std::string args,
                                       Reply reply) {
    app::invoke_with_envelope(*dispatcher, std::move(label), std::move(command), std::move(args),
                              std::move(reply));
  };
  auto shell = GtkShell::create(std::move(shell_options), &argc, &argv);
  if (!shell) {
    std::fprintf(stderr, "norvane: %s\n", shell.error().c_str());
    return 1;
  }

  // WebKit's helper processes start first: until they run, the page cannot load, and they
  // take longer to start than everything the program does meanwhile.
  (*shell)->load_main_page();

  ShellAppHandle handle(**shell);
  app::Application application(handle);
  for (const std::string& e : application.errors())
    std::fprintf(stderr, "norvane: %s\n", e.c_str());
  if (!application.errors().empty()) return 101;
  dispatcher = &application.dispatcher();

  (*shell)->create_windows();
  platform::install_clipboard(std::make_shared<ToolkitClipboard>(**shell));
  (*instance)->listen([&handle, &shell](platform::InstanceMessage m) {
    (*shell)->post([&handle, m = std::move(m)] { app::on_second_instance(handle, m.args, m.cwd); });
  });

  ShellPieces pieces(**shell);
  if (auto s = application.start(&pieces); !s) {
    app::report_internal_failure("error while running the application: " + s.error());
    std::fprintf(stderr, "norvane: error while running the application: %s\n", s.error().c_str());
    return 1;
  }
  const int code = (*shell)->run();
  // The watchers, the jobs and the commands in flight are stopped and waited for, but a
  // quit must not hang on work that does not stop (a user's commit hook, a child program):
  // past the bound the process ends with it still running.
  if (!application.shut_down_within(kQuitBound)) {
    std::fflush(nullptr);
    ::_exit(code);
  }
  platform::install_clipboard(nullptr);
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace palimar::desktop
