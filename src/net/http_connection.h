#pragma once
// One connection of the HTTP server: waiting for a request on the server's thread, its
// head read there or on a worker, and its requests served on a worker. Internal to the
// server.

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "net/http_server.h"
#include "net/http_worker_pool.h"

namespace palimar::net {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using steady = std::chrono::steady_clock;

// Blocking reads and writes on a connected socket, each bounded by a deadline. Used by
// a worker that owns the connection for the time of a request; the waiting thread has
// no operation on the socket meanwhile.
class FdStream {
 public:
  explicit FdStream(int fd) : fd_(fd) {}

  void expires_after(std::chrono::milliseconds limit) { deadline_ = steady::now() + limit; }

  template <class Buffers>
  size_t read_some(const Buffers& buffers, beast::error_code& ec) {
    ec = {};
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers);
         ++it) {
      const net::mutable_buffer b = *it;
      if (b.size() == 0) continue;
      for (;;) {
        const ssize_t n = ::recv(fd_, b.data(), b.size(), MSG_DONTWAIT);
        if (n > 0) return static_cast<size_t>(n);
        if (n == 0) {
          ec = net::error::eof;
          return 0;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          ec = beast::error_code(errno, boost::system::system_category());
          return 0;
        }
        if (!wait(POLLIN, ec)) return 0;
      }
    }
    return 0;
  }
  template <class Buffers>
  size_t read_some(const Buffers& buffers) {
    beast::error_code ec;
    const size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <class Buffers>
  size_t write_some(const Buffers& buffers, beast::error_code& ec) {
    ec = {};
    std::array<iovec, 16> iov{};
    size_t count = 0;
    for (auto it = net::buffer_sequence_begin(buffers);
         it != net::buffer_sequence_end(buffers) && count < iov.size(); ++it) {
      const net::const_buffer b = *it;
      if (b.size() == 0) continue;
      iov[count].iov_base = const_cast<void*>(b.data());
      iov[count].iov_len = b.size();
      ++count;
    }
    if (count == 0) return 0;
    msghdr msg{};
    msg.msg_iov = iov.data();
    msg.msg_iovlen = count;
    for (;;) {
      const ssize_t n = ::sendmsg(fd_, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        ec = beast::error_code(errno, boost::system::system_category());
        return 0;
      }
      if (!wait(POLLOUT, ec)) return 0;
    }
  }
  template <class Buffers>
  size_t write_some(const Buffers& buffers) {
    beast::error_code ec;
    const size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  int fd() const { return fd_; }

 private:
  bool wait(short events, beast::error_code& ec) {
    for (;;) {
      const auto left = deadline_ - steady::now();
      if (left <= steady::duration::zero()) {
        ec = beast::error::timeout;
        return false;
      }
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      pollfd p{fd_, events, 0};
      const int r = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(ms, 1 << 30)));
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) {
        ec = beast::error_code(errno, boost::system::system_category());
        return false;
      }
    }
  }

  int fd_;
  steady::time_point deadline_ = steady::now();
};

inline std::string_view trim_blanks(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

// Collects one request straight into the handler's form: headers in arrival order with
// their names as sent, the body as bytes. A header value above the field limit stops
// the parse with the header-limit error (answered 431), instead of reaching a field
// container that cannot hold it.
class RequestParser final : public http::basic_parser<true> {
 public:
  explicit RequestParser(size_t max_field_bytes) : max_field_bytes_(max_field_bytes) {}

  IncomingRequest request;
  unsigned version = 11;
  http::verb verb = http::verb::unknown;
  // The request's own body limit, counted here so that a chunked body is held to it too.
  size_t own_body_limit = SIZE_MAX;
  bool reserve_body = true;

 private:
  void on_request_impl(http::verb method, beast::string_view method_str, beast::string_view target,
                       int v, beast::error_code&) override {
    verb = method;
    request.method.assign(method_str.data(), method_str.size());
    request.target.assign(target.data(), target.size());
    version = static_cast<unsigned>(v);
  }
  void on_response_impl(int, beast::string_view, int, beast::error_code&) override {}
  void on_field_impl(http::field, beast::string_view name, beast::string_view value,
                     beast::error_code& ec) override {
    if (name.size() > max_field_bytes_ || value.size() > max_field_bytes_) {
      ec = http::error::header_limit;
      return;
    }
    request.headers.emplace_back(std::string(name.data(), name.size()),
                                 std::string(trim_blanks({value.data(), value.size()})));
  }
  void on_header_impl(beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length,
                         beast::error_code&) override {
    if (reserve_body && length && *length <= (64ull << 20) && *length <= own_body_limit)
      request.body.reserve(static_cast<size_t>(*length));
  }
  size_t on_body_impl(beast::string_view body, beast::error_code& ec) override {
    return take(body, ec);
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
  size_t on_chunk_body_impl(std::uint64_t, beast::string_view body,
                            beast::error_code& ec) override {
    return take(body, ec);
  }
  void on_finish_impl(beast::error_code&) override {}

  size_t take(beast::string_view body, beast::error_code& ec) {
    if (body.size() > own_body_limit - body_seen_) {
      ec = http::error::body_limit;
      return 0;
    }
    body_seen_ += body.size();
    request.body.append(body.data(), body.size());
    return body.size();
  }

  size_t max_field_bytes_;
  size_t body_seen_ = 0;
};

// Answers 503 without waiting (the socket's buffer takes it whole) and closes.
void refuse(tcp::socket& socket, std::string_view body);

class Connection;

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
  HttpServerOptions options;
  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  net::steady_timer accept_retry{ioc};
  uint16_t port = 0;
  std::shared_ptr<WorkerPool> pool;

  // `stopped` changes under the mutex, and a worker hands a connection back to the
  // waiting thread under it too: nothing is handed back after the stop was posted.
  std::mutex mutex;
  std::atomic<bool> stopped{false};
  // Whether a thread runs the loop: before and after it, a stop needs no hand-over.
  enum class Loop { kNotStarted, kRunning, kEnded } loop = Loop::kNotStarted;
  std::atomic<size_t> connections{0};
  std::atomic<size_t> in_flight{0};
  // Connections that wait for a request; touched on the waiting thread only.
  std::set<std::shared_ptr<Connection>> idle;
  // With heads read on the waiting thread: the connections that wait for a request or read
  // its head, oldest first, and how many of them each peer has.
  std::list<Connection*> waiting_order;
  std::map<std::string, size_t, std::less<>> waiting_per_peer;

  void accept_next();
  // Counts the connection as waiting; when its peer (or the server) has too many, the
  // oldest waiting one of them is closed to make room.
  void enter_waiting(Connection& conn);
  void leave_waiting(Connection& conn);
  void close_idle();
  void hand_back(std::shared_ptr<Connection> conn);
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<HttpServer::Impl> server, tcp::socket socket)
      : server_(std::move(server)), socket_(std::move(socket)), idle_timer_(server_->ioc) {
    beast::error_code ec;
    const auto remote = socket_.remote_endpoint(ec);
    if (!ec) {
      const auto address = remote.address();
      peer_ = address.is_v6() && address.to_v6().is_v4_mapped()
                  ? net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).to_string()
                  : address.to_string();
    }
  }
  ~Connection() {
    if (waiting_pos) server_->leave_waiting(*this);
    --server_->connections;
  }

  // On the waiting thread: wait for the next request, or close after the idle time.
  void wait_for_request() {
    if (server_->stopped) return close();
    if (server_->options.read_heads_async) server_->enter_waiting(*this);
    if (buffer_.size() > 0) return begin_request();  // the agent sent it with the last one
    const uint64_t generation = ++generation_;
    waiting_ = true;
    auto self = shared_from_this();
    server_->idle.insert(self);
    idle_timer_.expires_after(server_->options.idle_timeout);
    idle_timer_.async_wait([self, generation](beast::error_code ec) {
      if (ec || !self->waiting(generation)) return;
      self->stop_waiting();
      self->close();
    });
    socket_.async_wait(tcp::socket::wait_read, [self, generation](beast::error_code ec) {
      if (!self->waiting(generation)) return;
      self->stop_waiting();
      if (ec) return self->close();
      self->begin_request();
    });
  }

  // On the waiting thread, when the server stops.
  void close_waiting() {
    waiting_ = false;
    idle_timer_.cancel();
    close();
  }

  void close() {
    if (server_->options.read_heads_async) server_->leave_waiting(*this);
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }

  const std::string& peer() const { return peer_; }
  // The place in the server's waiting order, while the connection is in it.
  std::optional<std::list<Connection*>::iterator> waiting_pos;

 private:
  bool waiting(uint64_t generation) const { return waiting_ && generation == generation_; }
  void stop_waiting() {
    waiting_ = false;
    idle_timer_.cancel();
    server_->idle.erase(shared_from_this());
  }

  void begin_request() {
    if (!server_->options.read_heads_async) return dispatch();
    read_head();
  }

  // The head read on the waiting thread, so that a client that sends it slowly holds no
  // worker; its time is bounded by the header timeout.
  void read_head() {
    const HttpServerOptions& o = server_->options;
    head_ = std::make_unique<RequestParser>(o.max_field_bytes);
    head_->header_limit(
        static_cast<std::uint32_t>(std::min<size_t>(o.max_header_bytes, UINT32_MAX)));
    head_->body_limit(std::numeric_limits<std::uint64_t>::max());
    head_too_large_ = false;
    const uint64_t generation = ++generation_;
    auto self = shared_from_this();
    idle_timer_.expires_after(o.header_timeout.count() > 0 ? o.header_timeout : o.idle_timeout);
    idle_timer_.async_wait([self, generation](beast::error_code ec) {
      if (ec || generation != self->generation_ || !self->head_) return;
      beast::error_code cancel_ec;
      self->socket_.cancel(cancel_ec);
    });
    http::async_read_header(socket_, buffer_, *head_,
                            [self, generation](beast::error_code ec, size_t) {
                              if (generation == self->generation_) self->idle_timer_.cancel();
                              self->server_->leave_waiting(*self);
                              if (ec == http::error::header_limit) {
                                self->head_too_large_ = true;
                              } else if (ec || self->server_->stopped) {
                                self->head_.reset();
                                return self->close();
                              }
                              self->dispatch();
                            });
  }

  void dispatch() {
    auto self = shared_from_this();
    const size_t limit = server_->options.max_in_flight;
    if (limit > 0 && server_->in_flight.fetch_add(1) >= limit) {
      --server_->in_flight;
      return refuse(socket_, server_->options.busy_body);
    }
    if (limit == 0) ++server_->in_flight;
    if (!server_->pool->submit([self] {
          self->serve();
          --self->server_->in_flight;
        })) {
      --server_->in_flight;
      refuse(socket_, server_->options.busy_body);
    }
  }

  // On a worker: requests one after the other while the agent keeps sending them, then
  // back to the waiting thread. Whatever goes wrong in one connection's work closes that
  // connection and nothing else.
  void serve() {
    try {
      for (;;) {
        if (!serve_one()) return close();
        // With heads read on the waiting thread, the next one is read there too.
        if (server_->options.read_heads_async) break;
        if (buffer_.size() > 0) continue;
        if (!next_request_within(server_->options.keep_alive_linger)) break;
      }
    } catch (const std::exception& e) {
      log_connection_failure(e.what());
      return close();
    } catch (...) {
      log_connection_failure("unknown exception");
      return close();
    }
    server_->hand_back(shared_from_this());
  }

  bool next_request_within(std::chrono::microseconds linger) {
    if (linger <= std::chrono::microseconds::zero()) return false;
    pollfd p{socket_.native_handle(), POLLIN, 0};
    const timespec ts{static_cast<time_t>(linger.count() / 1000000),
                      static_cast<long>(linger.count() % 1000000) * 1000};
    return ::ppoll(&p, 1, &ts, nullptr) > 0;
  }

  bool serve_one();
  bool write_simple(unsigned status, std::string_view body, FdStream& stream);
  void drain_and_close(FdStream& stream);

  std::shared_ptr<HttpServer::Impl> server_;  // first: outlives the socket and the timer
  tcp::socket socket_;
  net::steady_timer idle_timer_;
  beast::flat_buffer buffer_;
  uint64_t generation_ = 0;
  bool waiting_ = false;
  std::string peer_ = "local";
  // A head read on the waiting thread, for the worker to go on with.
  std::unique_ptr<RequestParser> head_;
  bool head_too_large_ = false;
};

}  // namespace palimar::net
