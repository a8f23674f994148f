#include "gateway/http_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <span>
#include <system_error>
#include <thread>

#include "common/ascii_case.h"
#include "gateway/request_handler.h"

namespace palimar::gateway {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using steady = std::chrono::steady_clock;

namespace {

void log_connection_failure(std::string_view what) {
  std::fprintf(stderr, "palimar gateway: a connection failed and was closed: %.*s\n",
               static_cast<int>(what.size()), what.data());
}

void set_cloexec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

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

std::string_view trim_blanks(std::string_view v) {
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

  GatewayRequest request;
  unsigned version = 11;
  http::verb verb = http::verb::unknown;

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
    if (length && *length <= (64ull << 20)) request.body.reserve(static_cast<size_t>(*length));
  }
  size_t on_body_impl(beast::string_view body, beast::error_code&) override {
    request.body.append(body.data(), body.size());
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
  size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code&) override {
    request.body.append(body.data(), body.size());
    return body.size();
  }
  void on_finish_impl(beast::error_code&) override {}

  size_t max_field_bytes_;
};

// Writes the handler's answer: a known length as is, an unknown one in chunks on
// HTTP/1.1 (each piece leaves as soon as it is written) and close-delimited on 1.0.
// The status line and headers go out together with the first piece of the body, and
// a last piece together with the end, so a small answer costs the agent one read.
class StreamWriter final : public ResponseWriter {
 public:
  StreamWriter(FdStream& stream, std::chrono::milliseconds io_timeout, unsigned version,
               bool keep_alive, bool head_only)
      : stream_(stream),
        io_timeout_(io_timeout),
        version_(version),
        keep_alive_(keep_alive),
        head_only_(head_only) {}

  bool start(uint16_t status, std::string_view content_type,
             std::optional<size_t> length) override {
    if (started_) return false;
    started_ = true;
    const auto reason = http::obsolete_reason(static_cast<http::status>(status));
    pending_head_.reserve(128 + content_type.size());
    pending_head_ = version_ >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
    pending_head_ += std::to_string(status);
    pending_head_ += ' ';
    pending_head_.append(reason.data(), reason.size());
    pending_head_ += "\r\nContent-Type: ";
    pending_head_ += content_type;
    pending_head_ += "\r\n";
    if (length) {
      pending_head_ += "Content-Length: " + std::to_string(*length) + "\r\n";
    } else if (version_ >= 11) {
      chunked_ = true;
      pending_head_ += "Transfer-Encoding: chunked\r\n";
    } else {
      keep_alive_ = false;  // the end of the body is the end of the connection
    }
    if (version_ >= 11 && !keep_alive_) pending_head_ += "Connection: close\r\n";
    if (version_ < 11 && keep_alive_) pending_head_ += "Connection: keep-alive\r\n";
    pending_head_ += "\r\n";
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
    p.fd = stream_.fd();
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
      }
      out[n++] = net::buffer(bytes.data(), bytes.size());
    }
    std::string_view tail;
    if (chunked_ && !bytes.empty())
      tail = last && !head_only_ ? std::string_view("\r\n0\r\n\r\n") : "\r\n";
    else if (chunked_ && last && !head_only_)
      tail = "0\r\n\r\n";
    if (!tail.empty()) out[n++] = net::buffer(tail.data(), tail.size());
    if (n == 0) return true;
    beast::error_code ec;
    stream_.expires_after(io_timeout_);
    net::write(stream_, std::span<const net::const_buffer>(out.data(), n), ec);
    ok_ = !ec;
    pending_head_.clear();
    return ok_;
  }

  FdStream& stream_;
  std::chrono::milliseconds io_timeout_;
  unsigned version_;
  bool keep_alive_;
  bool head_only_;
  bool started_ = false;
  bool chunked_ = false;
  bool ok_ = true;
  bool finished_ = false;
  std::string pending_head_;
};

// Threads that serve requests: started when work arrives and none is free, up to the
// limit, and ended after a while without work. A thread that cannot be started is not
// an error while another one runs: the work then waits for it.
class WorkerPool : public std::enable_shared_from_this<WorkerPool> {
 public:
  explicit WorkerPool(size_t max_threads) : max_threads_(std::max<size_t>(1, max_threads)) {}

  // False when no thread runs and none could be started: the work was not taken.
  bool submit(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ >= jobs_.size()) {
      cv_.notify_one();
      return true;
    }
    if (threads_ < max_threads_) {
      ++threads_;
      try {
        std::thread([self = shared_from_this()] {
          pthread_setname_np(pthread_self(), "gateway-worker");
          self->work();
        }).detach();
      } catch (const std::system_error& e) {
        --threads_;
        if (threads_ == 0) log_connection_failure(e.what());
      }
    }
    if (threads_ == 0) {
      jobs_.pop_back();
      return false;
    }
    return true;
  }

  size_t threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  static constexpr size_t kKeptThreads = 4;
  static constexpr std::chrono::seconds kIdleExit{30};

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      while (jobs_.empty()) {
        ++idle_;
        const bool woken = cv_.wait_for(lock, kIdleExit, [this] { return !jobs_.empty(); });
        --idle_;
        if (!woken && threads_ > kKeptThreads) {
          --threads_;
          return;
        }
      }
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      try {
        job();
      } catch (...) {
        log_connection_failure("unexpected exception");
      }
      job = nullptr;
      lock.lock();
    }
  }

  const size_t max_threads_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  size_t threads_ = 0;
  size_t idle_ = 0;
};

constexpr std::string_view kBusyAnswer =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
    "Content-Length: 24\r\nConnection: close\r\n\r\n{\"error\":\"gateway busy\"}";

// Answers 503 without waiting (the socket's buffer takes it whole) and closes.
void refuse(tcp::socket& socket) {
  (void)::send(socket.native_handle(), kBusyAnswer.data(), kBusyAnswer.size(),
               MSG_DONTWAIT | MSG_NOSIGNAL);
  beast::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  socket.close(ec);
}

}  // namespace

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
  // Connections that wait for a request; touched on the waiting thread only.
  std::set<std::shared_ptr<Connection>> idle;

  void accept_next();
  void close_idle();
  void hand_back(std::shared_ptr<Connection> conn);
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<HttpServer::Impl> server, tcp::socket socket)
      : server_(std::move(server)), socket_(std::move(socket)), idle_timer_(server_->ioc) {}
  ~Connection() { --server_->connections; }

  // On the waiting thread: wait for the next request, or close after the idle time.
  void wait_for_request() {
    if (server_->stopped) return close();
    if (buffer_.size() > 0) return dispatch();  // the agent sent it with the last one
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
      self->dispatch();
    });
  }

  // On the waiting thread, when the server stops.
  void close_waiting() {
    waiting_ = false;
    idle_timer_.cancel();
    close();
  }

  void close() {
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }

 private:
  bool waiting(uint64_t generation) const { return waiting_ && generation == generation_; }
  void stop_waiting() {
    waiting_ = false;
    idle_timer_.cancel();
    server_->idle.erase(shared_from_this());
  }

  void dispatch() {
    auto self = shared_from_this();
    if (!server_->pool->submit([self] { self->serve(); })) refuse(socket_);
  }

  // On a worker: requests one after the other while the agent keeps sending them, then
  // back to the waiting thread. Whatever goes wrong in one connection's work closes that
  // connection and nothing else.
  void serve() {
    try {
      for (;;) {
        if (!serve_one()) return close();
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

  std::shared_ptr<HttpServer::Impl> server_;  // first: outlives the socket and the timer
  tcp::socket socket_;
  net::steady_timer idle_timer_;
  beast::flat_buffer buffer_;
  uint64_t generation_ = 0;
  bool waiting_ = false;
};

bool Connection::write_simple(unsigned status, std::string_view body, FdStream& stream) {
  StreamWriter writer(stream, server_->options.io_timeout, 11, false, false);
  writer.start(static_cast<uint16_t>(status), "application/json", body.size());
  if (!writer.write_last(body)) return false;
  // Closing with unread request bytes would reset the connection and could destroy the
  // answer before the agent reads it; take in (and drop) what is still coming for a
  // short while first.
  ::shutdown(stream.fd(), SHUT_WR);
  std::array<char, 65536> sink;
  stream.expires_after(std::chrono::seconds(2));
  beast::error_code ec;
  while (!ec) stream.read_some(net::buffer(sink), ec);
  return false;
}

bool Connection::serve_one() {
  const HttpServerOptions& o = server_->options;
  RequestParser parser(o.max_field_bytes);
  parser.header_limit(static_cast<std::uint32_t>(std::min<size_t>(o.max_header_bytes, UINT32_MAX)));
  parser.body_limit(o.max_body_bytes);
  FdStream stream(socket_.native_handle());

  beast::error_code ec;
  stream.expires_after(o.idle_timeout);
  http::read_header(stream, buffer_, parser, ec);
  // A declared length above the cap is refused before any of the body is read.
  if (ec == http::error::body_limit)
    return write_simple(413, R"({"error":"request body too large"})", stream);
  if (ec == http::error::header_limit)
    return write_simple(431, R"({"error":"request header too large"})", stream);
  if (ec) return false;  // closed, idle too long, or not HTTP

  if (!parser.is_done()) {
    if (auto expect = find_header(parser.request.headers, "expect");
        expect && common::equals_ascii_ci(*expect, "100-continue")) {
      constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      stream.expires_after(o.io_timeout);
      net::write(stream, net::buffer(kContinue.data(), kContinue.size()), ec);
      if (ec) return false;
    }
    stream.expires_after(o.io_timeout);
    http::read(stream, buffer_, parser, ec);
    if (ec == http::error::body_limit)
      return write_simple(413, R"({"error":"request body too large"})", stream);
    if (ec) return false;
  }

  const bool keep_alive = parser.keep_alive();
  StreamWriter writer(stream, o.io_timeout, parser.version, keep_alive,
                      parser.verb == http::verb::head);
  const bool completed = handle_gateway_request(std::move(parser.request), writer);
  if (o.on_request_done) o.on_request_done();
  return completed && writer.reusable();
}

void HttpServer::Impl::accept_next() {
  acceptor.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
    if (self->stopped || ec == net::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors or a reset before the accept: try again shortly, without
      // spinning while nothing has changed.
      self->accept_retry.expires_after(std::chrono::milliseconds(20));
      self->accept_retry.async_wait([self](beast::error_code wait_ec) {
        if (!wait_ec && !self->stopped) self->accept_next();
      });
      return;
    }
    set_cloexec(socket.native_handle());
    beast::error_code opt_ec;
    socket.set_option(tcp::no_delay(true), opt_ec);
    if (self->connections >= self->options.max_connections) {
      refuse(socket);
    } else {
      ++self->connections;
      std::make_shared<Connection>(self, std::move(socket))->wait_for_request();
    }
    self->accept_next();
  });
}

void HttpServer::Impl::close_idle() {
  beast::error_code ec;
  acceptor.close(ec);
  accept_retry.cancel();
  auto waiting = std::move(idle);
  idle.clear();
  for (const auto& conn : waiting) conn->close_waiting();
}

void HttpServer::Impl::hand_back(std::shared_ptr<Connection> conn) {
  std::lock_guard lock(mutex);
  if (stopped) return conn->close();
  net::post(ioc, [conn = std::move(conn)] { conn->wait_for_request(); });
}

HttpServer::HttpServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() { unblock(); }

Result<std::shared_ptr<HttpServer>> HttpServer::listen(uint16_t port, HttpServerOptions options) {
  auto impl = std::make_shared<Impl>();
  impl->options = std::move(options);
  impl->pool = std::make_shared<WorkerPool>(impl->options.max_workers);
  beast::error_code ec;
  const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), port);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) {
    // A child program started later must not keep the port.
    set_cloexec(impl->acceptor.native_handle());
    impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  }
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return make_error(ec.message());
  impl->port = impl->acceptor.local_endpoint(ec).port();
  return std::shared_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

Result<std::shared_ptr<HttpServer>> HttpServer::adopt(int listening_fd, HttpServerOptions options) {
  auto impl = std::make_shared<Impl>();
  impl->options = std::move(options);
  impl->pool = std::make_shared<WorkerPool>(impl->options.max_workers);
  beast::error_code ec;
  impl->acceptor.assign(tcp::v4(), listening_fd, ec);
  if (ec) {
    ::close(listening_fd);
    return make_error(ec.message());
  }
  impl->port = impl->acceptor.local_endpoint(ec).port();
  if (ec) return make_error(ec.message());
  return std::shared_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

uint16_t HttpServer::port() const { return impl_->port; }

void HttpServer::run_accept_loop() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped || impl_->loop != Impl::Loop::kNotStarted) return;
    impl_->loop = Impl::Loop::kRunning;
  }
  impl_->accept_next();
  for (;;) {
    try {
      impl_->ioc.run();
      break;
    } catch (const std::exception& e) {
      // A handler's failure ends its own connection (its state went with the unwinding);
      // the listener and the other connections go on.
      log_connection_failure(e.what());
    } catch (...) {
      log_connection_failure("unknown exception");
    }
  }
  std::lock_guard lock(impl_->mutex);
  impl_->loop = Impl::Loop::kEnded;
  // Anything still referenced from the waiting set would keep this server alive.
  impl_->close_idle();
}

void HttpServer::unblock() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->stopped.exchange(true)) return;
  if (impl_->loop == Impl::Loop::kRunning) {
    net::post(impl_->ioc, [impl = impl_] { impl->close_idle(); });
  } else {
    impl_->close_idle();  // no thread runs the loop: the listener is closed right here
  }
}

Result<int> HttpServer::release_listener() {
  auto take = [impl = impl_]() -> Result<int> {
    beast::error_code ec;
    const int fd = impl->acceptor.is_open() ? impl->acceptor.release(ec) : -1;
    impl->close_idle();
    if (ec) return make_error(ec.message());
    if (fd < 0) return make_error("the listener is closed");
    return fd;
  };
  std::unique_lock lock(impl_->mutex);
  if (impl_->stopped.exchange(true)) return make_error("the server has stopped");
  if (impl_->loop != Impl::Loop::kRunning) return take();
  // The listener belongs to the loop's thread: it is let go there.
  std::promise<Result<int>> released;
  auto result = released.get_future();
  net::post(impl_->ioc, [&released, take] { released.set_value(take()); });
  lock.unlock();
  return result.get();
}

size_t HttpServer::open_connections() const { return impl_->connections; }
size_t HttpServer::worker_threads() const { return impl_->pool->threads(); }

}  // namespace palimar::gateway
