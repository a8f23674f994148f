#pragma once
// The gateway's embedded HTTP/1.1 server on 127.0.0.1 (Boost.Beast for the parsing).
// One thread waits on every open connection; a connection with a request to read is
// handed to a bounded pool of workers, which read it, run the gateway's request handler
// (upstream call and relay) and, for a kept-alive connection, give it back to the
// waiting thread. An idle connection therefore holds no thread, a slow upstream call
// never holds up another agent, and neither a failed thread start nor an exception in
// one connection's work ends the process.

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
  // A request head above this, or one header value above `max_field_bytes`, is
  // refused with 431.
  size_t max_header_bytes = 1024 * 1024;
  size_t max_field_bytes = 65535;
  // An open connection that sends no request for this long is closed.
  std::chrono::milliseconds idle_timeout{60000};
  // Bounds reading one request and each write of the answer to the agent.
  std::chrono::milliseconds io_timeout{300000};
  // Connections open at once; one more is answered 503 and closed.
  size_t max_connections = 1024;
  // Threads that serve requests at once (each streaming answer holds one).
  size_t max_workers = 512;
  // How long a worker that finished an answer waits for the next request on the same
  // connection before handing the connection back; saves a hand-over for an agent that
  // sends its calls back to back.
  std::chrono::microseconds keep_alive_linger{2000};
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

  // A server on a listening socket handed over by `release_listener`.
  static Result<std::shared_ptr<HttpServer>> adopt(int listening_fd,
                                                   HttpServerOptions options = {});

  uint16_t port() const;
  // Waits on the listener and on the open connections until `unblock` is called.
  void run_accept_loop();
  // Stops accepting (from any thread) and closes connections that wait for a request;
  // the accept loop then returns. Requests being served finish on their own.
  void unblock();
  // Stops like `unblock`, but hands the listening socket over (still listening, its
  // waiting connections kept) instead of closing it. Fails once the server stopped.
  Result<int> release_listener();

  // Connections open now and worker threads alive now (for tests and the bench).
  size_t open_connections() const;
  size_t worker_threads() const;

  struct Impl;

 private:
  explicit HttpServer(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace palimar::gateway
