// palimar-uihost [--port N] [--token T] [--update-sources FILE] [--watch-limit N]
// (--update-sources points the self-update at the test's stand-in servers: a JSON file as
// app::parse_update_sources reads it; --watch-limit stands in for a lower
// fs.inotify.max_user_watches in the workspace watcher.)
// Runs the program's own application (its start-up, dispatcher and handlers) without a
// window system, behind the loopback bridge (see bridge_server.h for its routes, including the
// test-fed file dialog and the attachment files), under whatever HOME it was started with. Prints
// one line
//   PALIMAR_UIHOST http://127.0.0.1:<port>/ <token>
// and serves until SIGTERM (or SIGINT) or until its stdin closes.
#include <openssl/rand.h>
#include <poll.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "app/application.h"
#include "app/bridge_script.h"
#include "app/embedded_assets.h"
#include "app/recording_app_handle.h"
#include "app/update_sources.h"
#include "bridge_server.h"
#include "common/file_io.h"
#include "platform/clipboard.h"
#include "recording_clipboard.h"
#include "store/paths.h"

namespace {

using namespace palimar;

// The page as the desktop shell serves it, plus the bridge script that the shell would
// inject, loaded as a file of its own so the page's script policy still holds.
std::optional<uihost::StaticAsset> serve_asset(std::string_view path) {
  if (path == "/__bridge/init.js") {
    return uihost::StaticAsset{
        app::bridge_script("", app::BridgeTransport::kHttp), "text/javascript; charset=utf-8", {}};
  }
  auto asset = app::find_asset(path);
  if (!asset) return std::nullopt;
  uihost::StaticAsset out{std::move(asset->body), asset->content_type, {}};
  if (!asset->csp.empty()) {
    out.headers.emplace_back("Content-Security-Policy", asset->csp);
    const std::string tag = "<script src=\"/__bridge/init.js\"></script>";
    const size_t head = out.body.find("<head>");
    if (head != std::string::npos) out.body.insert(head + 6, tag);
  }
  return out;
}

int usage(const char* why) {
  std::fprintf(stderr,
               "palimar-uihost: %s\nusage: palimar-uihost [--port N] [--token T] [--update-sources "
               "FILE] [--watch-limit N]\n",
               why);
  return 2;
}

std::string random_token() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    hex.push_back(digits[b >> 4]);
    hex.push_back(digits[b & 15]);
  }
  return hex;
}

// Waits until stdin reaches its end (or fails) or `wake_fd` becomes readable.
void watch_stdin(int wake_fd, const std::function<void()>& on_closed) {
  char buf[256];
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) return;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      break;
    }
  }
  on_closed();
}

}  // namespace

int main(int argc, char** argv) {
  uihost::BridgeServerOptions options;
  app::ApplicationOptions app_options;
  size_t watch_limit = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--port" || arg == "--token" || arg == "--update-sources" ||
         arg == "--watch-limit") &&
        i + 1 >= argc)
      return usage("missing value");
    if (arg == "--port") {
      const std::string v = argv[++i];
      unsigned port = 0;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), port);
      if (ec != std::errc() || end != v.data() + v.size() || port > 65535) return usage("bad port");
      options.port = static_cast<uint16_t>(port);
    } else if (arg == "--token") {
      options.token = argv[++i];
      if (options.token.empty() || options.token.find_first_of(" \t\r\n") != std::string::npos)
        return usage("bad token");
    } else if (arg == "--update-sources") {
      auto text = common::read_file(argv[++i]);
      if (!text) return usage("cannot read the update sources");
      auto sources = app::parse_update_sources(*text);
      if (!sources) return usage(sources.error().c_str());
      app_options.update_sources = std::move(*sources);
    } else if (arg == "--watch-limit") {
      const std::string v = argv[++i];
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), watch_limit);
      if (ec != std::errc() || end != v.data() + v.size() || watch_limit == 0)
        return usage("bad watch limit");
    } else {
      return usage("unknown argument");
    }
  }
  if (options.token.empty()) options.token = random_token();
  if (options.token.empty()) {
    std::fprintf(stderr, "palimar-uihost: no random bytes for a token\n");
    return 1;
  }

  options.assets = serve_asset;
  options.attachment_root = store::data_dir() / "attachments";
  // What the program puts on the clipboard is kept for the tests to read back.
  auto clipboard = std::make_shared<uihost::RecordingClipboard>();
  platform::install_clipboard(clipboard);
  options.clipboard_texts = [clipboard] { return clipboard->texts(); };
  boost::asio::io_context io;
  app::RecordingAppHandle handle;
  app_options.start_servers = false;
  app_options.workspace_watch_limit = watch_limit;
  std::promise<void> settled;
  app_options.after_startup_pass = [&settled] { settled.set_value(); };
  app::Application application(handle, app_options);
  for (const std::string& e : application.errors())
    std::fprintf(stderr, "palimar-uihost: %s\n", e.c_str());
  if (!application.errors().empty()) return 1;
  const std::string token = options.token;
  uihost::BridgeServer server(io, application.dispatcher(), handle, std::move(options));

  int exit_code = 0;
  auto shut_down = [&] {
    server.stop();
    boost::asio::post(io, [&] { io.stop(); });
  };
  handle.set_event_listener(
      [&](const app::EmittedEvent& e) { server.publish(e.name, common::dump_json(e.payload)); });
  // The io thread plays the window loop: the page's calls arrive on it, and window work
  // posted from other threads runs there.
  handle.set_window_loop(
      [&](std::function<void()> work) { boost::asio::post(io, std::move(work)); });
  handle.set_exit_hook([&](int code) {
    boost::asio::post(io, [&, code] {
      exit_code = code;
      shut_down();
    });
  });

  // The program's own setup step; a desktop's tray and shortcut are all it lacks.
  if (auto started = application.start({}); !started) {
    std::fprintf(stderr, "palimar-uihost: start-up failed: %s\n", started.error().c_str());
    return 1;
  }

  // Tests begin once the start-up pass has done its writes, as a user would find the
  // program a moment after it opened.
  settled.get_future().wait();

  auto port = server.start();
  if (!port) {
    std::fprintf(stderr, "palimar-uihost: %s\n", port.error().c_str());
    return 1;
  }

  boost::asio::signal_set signals(io, SIGTERM, SIGINT);
  signals.async_wait([&](const boost::system::error_code& ec, int) {
    if (!ec) shut_down();
  });
  // A client that writes to a closed event stream must not end the host.
  std::signal(SIGPIPE, SIG_IGN);

  int wake[2];
  if (::pipe(wake) != 0) return 1;
  std::thread stdin_watch(watch_stdin, wake[0], [&] { boost::asio::post(io, shut_down); });

  std::printf("PALIMAR_UIHOST http://127.0.0.1:%u/ %s\n", static_cast<unsigned>(*port),
              token.c_str());
  std::fflush(stdout);

  io.run();

  (void)!::write(wake[1], "x", 1);
  stdin_watch.join();
  application.shut_down();
  handle.set_event_listener(nullptr);
  return exit_code;
}
