#pragma once
// The program's embedded HTTP/1.1 server (Boost.Beast for the parsing). One thread waits
// on every open connection; a connection with a request to read is handed to a bounded
// pool of workers, which read the head, ask the handler how the body is to be taken,
// run the handler and, for a kept-alive connection, give it back to the waiting thread.
// An idle connection therefore holds no thread, a slow handler never holds up another
// client, and neither a failed thread start nor an exception in one connection's work
// ends the process.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "net/http_client.h"

namespace palimar::net {

using HttpHeaderList = HttpHeaders;

struct IncomingRequest {
  std::string method;
  std::string target;      // path and optional query, as sent
  HttpHeaderList headers;  // arrival order, names as sent
  std::string body;        // empty for a body the handler reads itself
  // The remote address without the port, or "local" when the server does not know it.
  std::string peer = "local";
};

// Where a handler writes its answer. Each call answers false when the client can no
// longer be reached; the handler then stops writing.
class HttpResponseWriter {
 public:
  virtual ~HttpResponseWriter() = default;
  // One more header for the answer; only before `start`. Names and values must be
  // visible ASCII (the caller's own texts); a line break is refused.
  virtual bool add_header(std::string_view name, std::string_view value) {
    (void)name;
    (void)value;
    return false;
  }
  // The status line and the one content-type header; `length` when the body size is
  // known, none for a body that is sent while it is produced (chunked).
  virtual bool start(uint16_t status, std::string_view content_type,
                     std::optional<size_t> length) = 0;
  virtual bool write(std::string_view bytes) = 0;
  // Ends the body. False when the end could not be written.
  virtual bool finish() = 0;
  // The last piece and the end of the body at once.
  virtual bool write_last(std::string_view bytes) { return write(bytes) && finish(); }
  // False once the client is known to have gone away (its side of the connection closed),
  // even when the bytes written so far were accepted by the system.
  virtual bool still_connected() { return true; }
};

// A body the handler reads itself, piece by piece, each read bounded by the server's
// body deadline.
class HttpBodyReader {
 public:
  enum class Read { kData, kEnd, kTooLarge, kFailed };
  virtual ~HttpBodyReader() = default;
  // Appends the next piece to `out`. kEnd once the whole body was read; kTooLarge when
  // the body passes the request's limit; kFailed for a broken or stalled connection.
  virtual Read read(std::string& out) = 0;
};

// How the server takes a request's body, decided from the head alone.
struct HttpBodyPlan {
  // Bytes the body may hold; none: the server's `max_body_bytes`. A declared length
  // above it is refused with 413 before any of the body is read.
  std::optional<size_t> limit;
  // True: the handler gets the body through an HttpBodyReader instead of in the request.
  bool streamed = false;
};

class HttpHandler {
 public:
  virtual ~HttpHandler() = default;
  // Called once the head is read, before any byte of the body.
  virtual HttpBodyPlan plan_body(const IncomingRequest& head) {
    (void)head;
    return {};
  }
  // Answers the request exactly once. `body` is set for a streamed body. Returns false
  // when the answer was broken off: the connection is then closed.
  virtual bool handle(IncomingRequest& request, HttpBodyReader* body,
                      HttpResponseWriter& writer) = 0;
};

struct HttpServerOptions {
  // The handler of every request; without one each request is answered 404.
  std::shared_ptr<HttpHandler> handler;
  // The address listened on ("127.0.0.1", "0.0.0.0").
  std::string bind_address = "127.0.0.1";
  // A request body above this is refused with 413 before it is read whole.
  size_t max_body_bytes = 64ull * 1024 * 1024;
  // A request head above this, or one header value above `max_field_bytes`, is
  // refused with 431.
  size_t max_header_bytes = 1024 * 1024;
  size_t max_field_bytes = 65535;
  // An open connection that sends no request for this long is closed.
  std::chrono::milliseconds idle_timeout{60000};
  // Reading one request head, once its first byte is there; zero: the idle timeout.
  std::chrono::milliseconds header_timeout{0};
  // Bounds each read of the body (the time without progress) and each write of the answer.
  std::chrono::milliseconds io_timeout{300000};
  // Connections open at once; one more is answered with `busy_body` (503) and closed.
  size_t max_connections = 1024;
  // Threads that serve requests at once (each streaming answer holds one).
  size_t max_workers = 512;
  // Requests being served at once; zero for no limit beyond the workers. One more is
  // answered with `busy_body` (503) at once, without reading its body.
  size_t max_in_flight = 0;
  std::string busy_body = R"({"error":"gateway busy"})";
  // How long a worker that finished an answer waits for the next request on the same
  // connection before handing the connection back; saves a hand-over for a client that
  // sends its calls back to back.
  std::chrono::microseconds keep_alive_linger{2000};
  // Reads every request head on the waiting thread instead of a worker, so that clients
  // that send their heads slowly hold no worker; a worker takes a request once its head is
  // whole. Waiting and head-reading connections are then held to `max_waiting_per_peer`
  // per peer (zero: no cap) and to `max_connections`: the oldest waiting one is closed to
  // make room for a new one.
  bool read_heads_async = false;
  size_t max_waiting_per_peer = 0;
  // Called on the request's thread each time the handler has finished with a request
  // (lets a caller wait for requests whose client has gone).
  std::function<void()> on_request_done;
};

class HttpServer {
 public:
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on the options' address and the port; the error is the system's text.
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

  // Connections open now, worker threads alive now, requests being served now.
  size_t open_connections() const;
  size_t worker_threads() const;
  size_t in_flight() const;

  struct Impl;

 private:
  explicit HttpServer(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace palimar::net
