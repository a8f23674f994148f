#include "gateway/http_server.h"

#include <poll.h>

#include <array>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <sstream>
#include <thread>
#include <vector>

#include "gateway/request_handler.h"

namespace palimar::gateway {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

// One connection with its own io_context: the request thread drives every operation
// to completion itself, and the stream's expiry gives each one a time limit.
class Connection {
 public:
  Connection(tcp::socket socket, const HttpServerOptions& options)
      : stream_(std::move(socket)), options_(options) {}

  void serve() {
    beast::error_code ec;
    stream_.socket().set_option(tcp::no_delay(true), ec);
    while (serve_one()) {
    }
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

  // Drives one asynchronous operation to its end on this thread.
  template <class Start>
  beast::error_code run(std::chrono::milliseconds limit, Start&& start) {
    beast::error_code result;
    stream_.expires_after(limit);
    start([&result](beast::error_code ec, std::size_t) { result = ec; });
    ioc().restart();
    ioc().run();
    return result;
  }

  beast::tcp_stream& stream() { return stream_; }
  const HttpServerOptions& options() const { return options_; }

 private:
  net::io_context& ioc() { return static_cast<net::io_context&>(stream_.get_executor().context()); }

  bool write_simple(http::status status, std::string body) {
    http::response<http::string_body> res{status, 11};
    res.set(http::field::content_type, "application/json");
    res.keep_alive(false);
    res.body() = std::move(body);
    res.prepare_payload();
    if (run(options_.io_timeout, [&](auto handler) { http::async_write(stream_, res, handler); }))
      return false;
    // Closing with unread request bytes would reset the connection and could destroy
    // the answer before the agent reads it; take in (and drop) what is still coming
    // for a short while first.
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    std::array<char, 65536> sink;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (run(left, [&](auto handler) { stream_.async_read_some(net::buffer(sink), handler); }))
        break;
    }
    return false;
  }

  bool serve_one();

  beast::tcp_stream stream_;
  HttpServerOptions options_;
  beast::flat_buffer buffer_;
};

// Writes the handler's answer: a known length as is, an unknown one in chunks on
// HTTP/1.1 (each piece leaves as soon as it is written) and close-delimited on 1.0.
// The status line and headers go out together with the first piece of the body, and
// a last piece together with the end, so a small answer costs the agent one read.
class StreamWriter final : public ResponseWriter {
 public:
  StreamWriter(Connection& conn, unsigned version, bool keep_alive, bool head_only)
      : conn_(conn), version_(version), keep_alive_(keep_alive), head_only_(head_only) {}

  bool start(uint16_t status, std::string_view content_type,
             std::optional<size_t> length) override {
    if (started_) return false;
    started_ = true;
    http::response<http::empty_body> res{static_cast<http::status>(status), version_};
    res.set(http::field::content_type,
            beast::string_view(content_type.data(), content_type.size()));
    if (length) {
      res.content_length(*length);
    } else if (version_ >= 11) {
      chunked_ = true;
      res.chunked(true);
    } else {
      keep_alive_ = false;  // the end of the body is the end of the connection
    }
    res.keep_alive(keep_alive_);
    std::ostringstream head;
    head << res.base();
    pending_head_ = head.str();
    return true;
  }

  bool write(std::string_view bytes) override {
    if (head_only_ || bytes.empty()) return ok_;
    return send(bytes, false);
  }

  bool write_last(std::string_view bytes) override {
    if (!send(head_only_ ? std::string_view() : bytes, true)) return false;
    finished_ = true;
    return true;
  }

  bool finish() override {
    if (!send({}, true)) return false;
    finished_ = true;
    return true;
  }

  bool still_connected() override {
    pollfd p{};
    p.fd = conn_.stream().socket().native_handle();
    p.events = POLLRDHUP;
    if (::poll(&p, 1, 0) < 0) return true;
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0;
  }

  bool reusable() const { return ok_ && finished_ && keep_alive_; }

 private:
  // One write: the pending head, the piece in its framing and, for the last one, the end.
  bool send(std::string_view bytes, bool last) {
    if (!ok_) return false;
    std::array<net::const_buffer, 4> out;
    size_t n = 0;
    if (!pending_head_.empty()) out[n++] = net::buffer(pending_head_);
    char size_line[24];
    if (!bytes.empty()) {
      if (chunked_) {
        const int len = std::snprintf(size_line, sizeof size_line, "%zx\r\n", bytes.size());
        out[n++] = net::buffer(size_line, static_cast<size_t>(len));
        out[n++] = net::buffer(bytes.data(), bytes.size());
      } else {
        out[n++] = net::buffer(bytes.data(), bytes.size());
      }
    }
    std::string_view tail;
    if (chunked_ && !bytes.empty())
      tail = last && !head_only_ ? std::string_view("\r\n0\r\n\r\n") : "\r\n";
    else if (chunked_ && last && !head_only_)
      tail = "0\r\n\r\n";
    if (!tail.empty()) out[n++] = net::buffer(tail.data(), tail.size());
    if (n == 0) return true;
    const std::vector<net::const_buffer> pieces(out.begin(),
                                                out.begin() + static_cast<std::ptrdiff_t>(n));
    ok_ = !conn_.run(conn_.options().io_timeout,
                     [&](auto handler) { net::async_write(conn_.stream(), pieces, handler); });
    pending_head_.clear();
    return ok_;
  }

  Connection& conn_;
  unsigned version_;
  bool keep_alive_;
  bool head_only_;
  bool started_ = false;
  bool chunked_ = false;
  bool ok_ = true;
  bool finished_ = false;
  std::string pending_head_;
};

bool Connection::serve_one() {
  http::request_parser<http::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(options_.max_header_bytes));
  parser.body_limit(options_.max_body_bytes);

  beast::error_code ec = run(options_.idle_timeout, [&](auto handler) {
    http::async_read_header(stream_, buffer_, parser, handler);
  });
  // A declared length above the cap is refused before any of the body is read.
  if (ec == http::error::body_limit) {
    return write_simple(http::status::payload_too_large, R"({"error":"request body too large"})");
  }
  if (ec) return false;  // closed, idle too long, or not HTTP

  const auto expect = parser.get()[http::field::expect];
  if (beast::iequals(expect, "100-continue")) {
    http::response<http::empty_body> cont{http::status::continue_, 11};
    if (run(options_.io_timeout, [&](auto handler) { http::async_write(stream_, cont, handler); }))
      return false;
  }
  if (!parser.is_done()) {
    ec = run(options_.io_timeout,
             [&](auto handler) { http::async_read(stream_, buffer_, parser, handler); });
    if (ec == http::error::body_limit) {
      return write_simple(http::status::payload_too_large, R"({"error":"request body too large"})");
    }
    if (ec) return false;
  }

  http::request<http::string_body> req = parser.release();
  GatewayRequest request;
  request.method = std::string(req.method_string());
  request.target = std::string(req.target());
  for (const auto& field : req) {
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  request.body = std::move(req.body());

  StreamWriter writer(*this, req.version(), req.keep_alive(), req.method() == http::verb::head);
  const bool completed = handle_gateway_request(std::move(request), writer);
  if (options_.on_request_done) options_.on_request_done();
  return completed && writer.reusable();
}

}  // namespace

struct HttpServer::Impl {
  HttpServerOptions options;
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  uint16_t port = 0;
  std::atomic<bool> stopped{false};

  void accept_next() {
    // The connection's socket lives on an io_context of its own, owned by its thread.
    auto conn_ioc = std::make_shared<net::io_context>(1);
    auto socket = std::make_shared<tcp::socket>(*conn_ioc);
    acceptor.async_accept(*socket, [this, conn_ioc, socket](beast::error_code ec) {
      if (ec) {
        if (ec == net::error::operation_aborted || stopped) return;
        // A failed accept (out of descriptors, a reset) must not end the gateway.
        accept_next();
        return;
      }
      std::thread([conn_ioc, socket, options = options]() {
        Connection conn(std::move(*socket), options);
        conn.serve();
      }).detach();
      if (!stopped) accept_next();
    });
  }
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpServer::~HttpServer() = default;

Result<std::shared_ptr<HttpServer>> HttpServer::listen(uint16_t port, HttpServerOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  beast::error_code ec;
  const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), port);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return make_error(ec.message());
  impl->port = impl->acceptor.local_endpoint(ec).port();
  return std::shared_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

uint16_t HttpServer::port() const { return impl_->port; }

void HttpServer::run_accept_loop() {
  if (impl_->stopped) return;
  impl_->accept_next();
  impl_->ioc.run();
}

void HttpServer::unblock() {
  impl_->stopped = true;
  net::post(impl_->ioc, [impl = impl_.get()] {
    beast::error_code ec;
    impl->acceptor.close(ec);
  });
}

}  // namespace palimar::gateway
