#include "net/http_server.h"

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
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <system_error>
#include <thread>

#include "common/ascii_case.h"

namespace palimar::net {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using steady = std::chrono::steady_clock;

namespace {

void log_connection_failure(std::string_view what) {
  std::fprintf(stderr, "palimar http server: a connection failed and was closed: %.*s\n",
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

// Writes the handler's answer: a known length as is, an unknown one in chunks on
// HTTP/1.1 (each piece leaves as soon as it is written) and close-delimited on 1.0.
// The status line and headers go out together with the first piece of the body, and
// a last piece together with the end, so a small answer costs the agent one read.
class StreamWriter final : public HttpResponseWriter {
 public:
  StreamWriter(FdStream& stream, std::chrono::milliseconds io_timeout, unsigned version,
               bool keep_alive, bool head_only, const http::basic_parser<true>* parser = nullptr)
      : stream_(stream),
        io_timeout_(io_timeout),
        version_(version),
        keep_alive_(keep_alive),
        head_only_(head_only),
        parser_(parser) {}

  bool add_header(std::string_view name, std::string_view value) override {
    if (started_ || name.empty()) return false;
    for (char c : name)
      if (c <= ' ' || c >= 0x7f || c == ':') return false;
    for (char c : value)
      if ((c < ' ' && c != '\t') || c == 0x7f) return false;
    extra_headers_.append(name.data(), name.size());
    extra_headers_ += ": ";
    extra_headers_.append(value.data(), value.size());
    extra_headers_ += "\r\n";
    return true;
  }

  bool start(uint16_t status, std::string_view content_type,
             std::optional<size_t> length) override {
    if (started_) return false;
    started_ = true;
    // A body the handler left unread cannot be told apart from the next request.
    if (parser_ && !parser_->is_done()) keep_alive_ = false;
    const auto reason = http::obsolete_reason(static_cast<http::status>(status));
    pending_head_.reserve(128 + content_type.size());
    pending_head_ = version_ >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
    pending_head_ += std::to_string(status);
    pending_head_ += ' ';
    pending_head_.append(reason.data(), reason.size());
    pending_head_ += "\r\n";
    // These answers never carry a body, so they carry none of its headers either.
    const bool bodiless = status == 204 || status == 304 || (status >= 100 && status < 200);
    if (!bodiless) {
      pending_head_ += "Content-Type: ";
      pending_head_ += content_type;
      pending_head_ += "\r\n";
    }
    pending_head_ += extra_headers_;
    if (bodiless) {
      head_only_ = true;
    } else if (length) {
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
  const http::basic_parser<true>* parser_;
  std::string extra_headers_;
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
          pthread_setname_np(pthread_self(), "http-worker");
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

// Answers 503 without waiting (the socket's buffer takes it whole) and closes.
void refuse(tcp::socket& socket, std::string_view body) {
  std::string answer =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  answer.append(body.data(), body.size());
  (void)::send(socket.native_handle(), answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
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

void Connection::drain_and_close(FdStream& stream) {
  // Closing with unread request bytes would reset the connection and could destroy the
  // answer before the client reads it; take in (and drop) what is still coming for a
  // short while first.
  ::shutdown(stream.fd(), SHUT_WR);
  std::array<char, 65536> sink;
  stream.expires_after(std::chrono::seconds(2));
  beast::error_code ec;
  size_t dropped = 0;
  while (!ec && dropped < (64u << 20)) dropped += stream.read_some(net::buffer(sink), ec);
}

bool Connection::write_simple(unsigned status, std::string_view body, FdStream& stream) {
  StreamWriter writer(stream, server_->options.io_timeout, 11, false, false);
  writer.start(static_cast<uint16_t>(status), "application/json", body.size());
  if (!writer.write_last(body)) return false;
  drain_and_close(stream);
  return false;
}

namespace {

constexpr std::string_view kTooLarge = R"({"error":"request body too large"})";

// The streamed body of one request: each read takes what the parser has so far, waiting
// at most the body deadline for more.
class ParserBodyReader final : public HttpBodyReader {
 public:
  ParserBodyReader(FdStream& stream, beast::flat_buffer& buffer, RequestParser& parser,
                   std::chrono::milliseconds timeout, bool send_continue)
      : stream_(stream),
        buffer_(buffer),
        parser_(parser),
        timeout_(timeout),
        send_continue_(send_continue) {}

  Read read(std::string& out) override {
    if (failed_) return Read::kFailed;
    if (too_large_) return Read::kTooLarge;
    if (!parser_.request.body.empty()) return hand_over(out);
    if (parser_.is_done()) return Read::kEnd;
    beast::error_code ec;
    if (send_continue_) {
      send_continue_ = false;
      constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      stream_.expires_after(timeout_);
      net::write(stream_, net::buffer(kContinue.data(), kContinue.size()), ec);
      if (ec) return fail();
    }
    while (parser_.request.body.empty() && !parser_.is_done()) {
      stream_.expires_after(timeout_);
      http::read_some(stream_, buffer_, parser_, ec);
      if (ec == http::error::body_limit) {
        too_large_ = true;
        return Read::kTooLarge;
      }
      if (ec) return fail();
    }
    if (!parser_.request.body.empty()) return hand_over(out);
    return Read::kEnd;
  }

 private:
  Read hand_over(std::string& out) {
    out.append(parser_.request.body);
    parser_.request.body.clear();
    return Read::kData;
  }
  Read fail() {
    failed_ = true;
    return Read::kFailed;
  }

  FdStream& stream_;
  beast::flat_buffer& buffer_;
  RequestParser& parser_;
  std::chrono::milliseconds timeout_;
  bool send_continue_;
  bool failed_ = false;
  bool too_large_ = false;
};

class NotFoundHandler final : public HttpHandler {
 public:
  bool handle(IncomingRequest&, HttpBodyReader*, HttpResponseWriter& writer) override {
    constexpr std::string_view kBody = R"({"error":"not found"})";
    return writer.start(404, "application/json", kBody.size()) && writer.write_last(kBody);
  }
};

// A declared length above the limit: a decimal number (an optional "+") within 64 bits.
bool declared_length_above(const HttpHeaderList& headers, size_t limit) {
  auto v = find_http_header(headers, "content-length");
  if (!v) return false;
  std::string_view text = *v;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.size() > 20) return false;
  unsigned long long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    if (__builtin_mul_overflow(n, 10ull, &n) ||
        __builtin_add_overflow(n, static_cast<unsigned>(c - '0'), &n))
      return false;
  }
  return n > limit;
}

}  // namespace

bool Connection::serve_one() {
  const HttpServerOptions& o = server_->options;
  FdStream stream(socket_.native_handle());
  beast::error_code ec;
  std::unique_ptr<RequestParser> owned = std::move(head_);
  if (!owned) {
    owned = std::make_unique<RequestParser>(o.max_field_bytes);
    owned->header_limit(
        static_cast<std::uint32_t>(std::min<size_t>(o.max_header_bytes, UINT32_MAX)));
    // The handler sets the body's own limit once it has seen the head (counted by the
    // parser's callbacks). Beast's own limit is lifted with a number: an empty optional
    // compares below every length there.
    owned->body_limit(std::numeric_limits<std::uint64_t>::max());
    stream.expires_after(o.header_timeout.count() > 0 ? o.header_timeout : o.idle_timeout);
    http::read_header(stream, buffer_, *owned, ec);
    if (ec == http::error::header_limit)
      head_too_large_ = true;
    else if (ec)
      return false;  // closed, too slow, or not HTTP
  }
  RequestParser& parser = *owned;
  if (head_too_large_) {
    head_too_large_ = false;
    return write_simple(431, R"({"error":"request header too large"})", stream);
  }
  parser.request.peer = peer_;

  HttpHandler* handler = o.handler.get();
  NotFoundHandler not_found;
  if (!handler) handler = &not_found;
  const HttpBodyPlan plan = handler->plan_body(parser.request);
  parser.own_body_limit = plan.limit.value_or(o.max_body_bytes);
  // A declared length above the limit is refused before any of the body is read.
  if (declared_length_above(parser.request.headers, parser.own_body_limit) ||
      (parser.content_length() && *parser.content_length() > parser.own_body_limit))
    return write_simple(413, kTooLarge, stream);

  bool expects_continue = false;
  if (!parser.is_done()) {
    if (auto expect = find_http_header(parser.request.headers, "expect");
        expect && common::equals_ascii_ci(*expect, "100-continue"))
      expects_continue = true;
  }

  std::optional<ParserBodyReader> reader;
  if (plan.streamed) {
    parser.reserve_body = false;
    reader.emplace(stream, buffer_, parser, o.io_timeout, expects_continue);
  } else if (!parser.is_done()) {
    if (expects_continue) {
      constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      stream.expires_after(o.io_timeout);
      net::write(stream, net::buffer(kContinue.data(), kContinue.size()), ec);
      if (ec) return false;
    }
    while (!parser.is_done()) {
      stream.expires_after(o.io_timeout);
      http::read_some(stream, buffer_, parser, ec);
      if (ec == http::error::body_limit) return write_simple(413, kTooLarge, stream);
      if (ec) return false;
    }
  }

  const bool keep_alive = parser.keep_alive();
  StreamWriter writer(stream, o.io_timeout, parser.version, keep_alive,
                      parser.verb == http::verb::head, &parser);
  const bool completed = handler->handle(parser.request, reader ? &*reader : nullptr, writer);
  if (o.on_request_done) o.on_request_done();
  if (!parser.is_done()) {
    drain_and_close(stream);
    return false;
  }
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
    // With heads read here, a full server makes room by its oldest waiting connection
    // instead of turning a new client away.
    const bool make_room = self->options.read_heads_async && !self->waiting_order.empty();
    if (self->connections >= self->options.max_connections && !make_room) {
      refuse(socket, self->options.busy_body);
    } else {
      ++self->connections;
      std::make_shared<Connection>(self, std::move(socket))->wait_for_request();
    }
    self->accept_next();
  });
}

void HttpServer::Impl::enter_waiting(Connection& conn) {
  if (conn.waiting_pos) return;
  const size_t cap = options.max_waiting_per_peer;
  if (cap > 0 && waiting_per_peer[conn.peer()] >= cap) {
    for (Connection* other : waiting_order)
      if (other->peer() == conn.peer()) {
        other->close();
        break;
      }
  }
  if (connections > options.max_connections && !waiting_order.empty())
    waiting_order.front()->close();
  conn.waiting_pos = waiting_order.insert(waiting_order.end(), &conn);
  ++waiting_per_peer[conn.peer()];
}

void HttpServer::Impl::leave_waiting(Connection& conn) {
  if (!conn.waiting_pos) return;
  waiting_order.erase(*conn.waiting_pos);
  conn.waiting_pos.reset();
  auto it = waiting_per_peer.find(conn.peer());
  if (it != waiting_per_peer.end() && --it->second == 0) waiting_per_peer.erase(it);
}

void HttpServer::Impl::close_idle() {
  beast::error_code ec;
  acceptor.close(ec);
  accept_retry.cancel();
  auto waiting = std::move(idle);
  idle.clear();
  for (const auto& conn : waiting) conn->close_waiting();
  // Heads being read end too, or the loop would wait for them to time out.
  const std::vector<Connection*> reading(waiting_order.begin(), waiting_order.end());
  for (Connection* conn : reading) conn->close();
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
  const auto address = net::ip::make_address(impl->options.bind_address, ec);
  if (ec) return make_error(ec.message());
  const tcp::endpoint endpoint(address, port);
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
  impl->acceptor.assign(
      impl->options.bind_address.find(':') != std::string::npos ? tcp::v6() : tcp::v4(),
      listening_fd, ec);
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
size_t HttpServer::in_flight() const { return impl_->in_flight; }

}  // namespace palimar::net
