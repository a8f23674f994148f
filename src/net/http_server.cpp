/*
 * Runs the accepting side of the server on one loop thread. A server made by listen or adopt
 * enters run_accept_loop, where accept_next turns each socket into a Connection that waits there,
 * is served on the pool, and returns through hand_back for its next request. The acceptor and the
 * waiting containers have no lock of their own: they belong to the loop's thread, or to a caller
 * holding the mutex while no loop runs. That mutex also orders the stop flag against whatever is
 * posted to the loop.
 */
#include "net/http_server.h"

#include "net/http_connection.h"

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

namespace {

void set_cloexec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace

void HttpServer::Impl::accept_next() {
  acceptor.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
    // Closing or releasing the acceptor aborts the pending accept; not starting another lets the
    // loop run out of work and end.
    if (self->stopped || ec == net::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors or a reset before the accept: try again shortly, without
      // spinning while nothing has changed.
      self->accept_retry.expires_after(std::chrono::milliseconds(20));
      self->accept_retry.async_wait([self](beast::error_code wait_ec) {
        if (!wait_ec && !self->stopped) self->accept_next();
      });
      // The timer starts the next accept, so falling through to the call at the end would leave
      // two pending.
      return;
    }
    set_cloexec(socket.native_handle());
    beast::error_code opt_ec;
    socket.set_option(tcp::no_delay(true), opt_ec);
    // With heads read here, a full server makes room by its oldest waiting connection
    // instead of turning a new client away.
    const bool make_room = self->options.read_heads_async && !self->waiting_order.empty();
    // With a limit of 100 and 100 open, a new socket is refused if nothing waits. Otherwise it is
    // counted as the 101st, and enter_waiting closes the oldest waiting one.
    if (self->connections >= self->options.max_connections && !make_room) {
      refuse(socket, self->options.busy_body);
    } else {
      ++self->connections;
      std::make_shared<Connection>(self, std::move(socket))->wait_for_request();
    }
    self->accept_next();
  });
}

// Evicts before it inserts, so a connection can't push itself out. With a cap of 2 and two waiting
// from one peer, the older is closed, the count falls to 1, and the new one brings it back to 2.
void HttpServer::Impl::enter_waiting(Connection& conn) {
  if (conn.waiting_pos) return;
  const size_t cap = options.max_waiting_per_peer;
  if (cap > 0 && waiting_per_peer[conn.peer()] >= cap) {
    for (Connection* other : waiting_order)
      if (other->peer() == conn.peer()) {
        // close() goes through leave_waiting, which erases the list node this loop stands on, so
        // the loop must end here.
        other->close();
        break;
      }
  }
  // The count already includes conn, hence > and not >=: exactly max_connections may stay open.
  if (connections > options.max_connections && !waiting_order.empty())
    waiting_order.front()->close();
  conn.waiting_pos = waiting_order.insert(waiting_order.end(), &conn);
  ++waiting_per_peer[conn.peer()];
}

// Harmless to repeat: close(), the end of a head read and the destructor may each call it for the
// same connection.
void HttpServer::Impl::leave_waiting(Connection& conn) {
  if (!conn.waiting_pos) return;
  waiting_order.erase(*conn.waiting_pos);
  conn.waiting_pos.reset();
  auto it = waiting_per_peer.find(conn.peer());
  // Dropping a peer at zero keeps the map from growing with each address ever seen.
  if (it != waiting_per_peer.end() && --it->second == 0) waiting_per_peer.erase(it);
}

void HttpServer::Impl::close_idle() {
  beast::error_code ec;
  acceptor.close(ec);
  accept_retry.cancel();
  // The local set keeps the connections alive while they are closed.
  auto waiting = std::move(idle);
  idle.clear();
  for (const auto& conn : waiting) conn->close_waiting();
  // Heads being read end too, or the loop would wait for them to time out.
  const std::vector<Connection*> reading(waiting_order.begin(), waiting_order.end());
  // Walks a copy because close() removes the connection from waiting_order.
  for (Connection* conn : reading) conn->close();
}

void HttpServer::Impl::hand_back(std::shared_ptr<Connection> conn) {
  // Checking the flag and posting under one lock means a stop comes either before, and the worker
  // closes the connection, or after, and close_idle is queued behind this hand-over.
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
  // Each step runs only if the one before succeeded, so ec keeps the first failure.
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return make_error(ec.message());
  // Read back from the socket because port 0 lets the system choose one.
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
      // Returns once no work is left. After an exception it can simply be called again, with the
      // pending operations intact.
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
  // Only the first stop acts, so the destructor may follow an explicit call or release_listener.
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
    // Must come before close_idle, which would close the descriptor instead of giving it up.
    const int fd = impl->acceptor.is_open() ? impl->acceptor.release(ec) : -1;
    impl->close_idle();
    if (ec) return make_error(ec.message());
    if (fd < 0) return make_error("the listener is closed");
    return fd;
  };
  // Must not be called from the loop's thread while it runs: the wait below needs that thread to
  // run the posted handler.
  std::unique_lock lock(impl_->mutex);
  if (impl_->stopped.exchange(true)) return make_error("the server has stopped");
  if (impl_->loop != Impl::Loop::kRunning) return take();
  // The listener belongs to the loop's thread: it is let go there.
  std::promise<Result<int>> released;
  auto result = released.get_future();
  // The promise can be captured by reference because this function stays blocked until it is set.
  net::post(impl_->ioc, [&released, take] { released.set_value(take()); });
  // Workers need the mutex in hand_back, so it isn't held during the wait.
  lock.unlock();
  return result.get();
}

// A momentary value, counting connections being served as well as those waiting.
size_t HttpServer::open_connections() const { return impl_->connections; }
size_t HttpServer::worker_threads() const { return impl_->pool->threads(); }
size_t HttpServer::in_flight() const { return impl_->in_flight; }

}  // namespace palimar::net
