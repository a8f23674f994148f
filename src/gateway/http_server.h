#pragma once
// The gateway's embedded HTTP/1.1 server on 127.0.0.1 (Boost.Beast). Each connection
// is served on a thread of its own, one request after the other, so a slow upstream
// call never holds up another agent.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/result.h"

namespace palimar::gateway {

struct HttpServerOptions {
  // A request body above this is refused with 413 before it is read whole.
  size_t max_body_bytes = 64ull * 1024 * 1024;
  size_t max_header_bytes = 1024 * 1024;
  // An open connection that sends no request for this long is closed.
  std::chrono::milliseconds idle_timeout{60000};
  // Bounds reading one request and each write of the answer to the agent.
  std::chrono::milliseconds io_timeout{300000};
  // Called on the request's thread each time the handler has finished with a request
  // (lets a caller wait for requests whose agent has gone).
  std::function<void()> on_request_done;
};

class HttpServer {
 public:
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on 127.0.0.1 and the port; the error is the system's text.
  static Result<std::shared_ptr<HttpServer>> listen(uint16_t port, HttpServerOptions options = {});

  uint16_t port() const;
  // Accepts connections until `unblock` is called; each one gets a detached thread
  // that hands every request to the gateway's request handler.
  void run_accept_loop();
  // Stops accepting (from any thread); the accept loop then returns. Connections
  // already open finish on their own.
  void unblock();

 private:
  struct Impl;
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace palimar::gateway
