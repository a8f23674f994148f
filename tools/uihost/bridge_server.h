#pragma once
// The loopback HTTP front of the test host. It carries the page's invoke channel and
// event stream over plain HTTP so browsers and outside checks can drive the real
// dispatcher:
//   POST /__bridge/invoke/<command>?label=main|widget   header X-Palimar-Token, JSON body
//        -> 200 {"ok": <value>} or {"err": "<text>"}
//   GET  /__bridge/events?token=<token>                 server-sent events
//   POST /__bridge/emit/<event>                         header X-Palimar-Token, JSON payload
//   POST /__bridge/dialog                               header X-Palimar-Token, JSON body:
//        queues the answer of the next file dialog (null, a path or a list of paths);
//        a dialog with nothing queued answers null, as if cancelled
//   GET  /__asset?token=<token>&path=<absolute path>    a file below the attachment root
//        (canonical path, symlinks resolved), else 404
//   GET  /__bridge/clipboard?token=<token>              {"texts": [...]}: every text put on
//        the clipboard so far, oldest first (404 without a clipboard hook)
// Commands named "plugin:…" are the shell's built-ins and never reach the dispatcher.
// Every other GET goes to the asset hook, if one is set. A missing or wrong token gets
// 403 and runs nothing. Binds 127.0.0.1 only.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "app/app_handle.h"
#include "app/dispatcher.h"
#include "common/result.h"

namespace palimar::uihost {

struct StaticAsset {
  std::string body;
  std::string content_type;
  // Extra response headers (e.g. the content security policy).
  std::vector<std::pair<std::string, std::string>> headers;
};

// Maps a request path (decoded, starting with "/") to its content; none answers 404.
using AssetHook = std::function<std::optional<StaticAsset>(std::string_view path)>;

struct BridgeServerOptions {
  std::string token;
  uint16_t port = 0;  // 0: any free port
  AssetHook assets;
  // What /__bridge/clipboard answers; none serves nothing.
  std::function<std::vector<std::string>()> clipboard_texts;
  // Where /__asset may read from; empty serves nothing.
  std::filesystem::path attachment_root;
  size_t body_limit = 64 * 1024 * 1024;
  // Connections open at once (event streams included); one more is closed at once.
  size_t max_connections = 256;
  // Bounds the wait for, and the reading of, one request.
  std::chrono::milliseconds idle_timeout{60000};
};

// True when both texts are equal, in time that does not depend on where they differ.
bool token_matches(std::string_view expected, std::string_view given);

class BridgeServer {
 public:
  // The dispatcher and the handle must outlive the server. Everything runs on `io`,
  // which the caller runs on one thread (the host's window loop).
  BridgeServer(boost::asio::io_context& io, app::Dispatcher& dispatcher, app::AppHandle& app,
               BridgeServerOptions options);
  ~BridgeServer();

  // Binds and starts accepting; the port actually bound.
  Result<uint16_t> start();
  // Sends the event to every open event stream. Safe from any thread.
  void publish(std::string_view event, std::string payload_json);
  void stop();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace palimar::uihost
