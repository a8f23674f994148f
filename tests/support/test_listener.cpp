/*
 * Accepts connections on one thread and runs the matching serve function for each on a thread of
 * its own. Those threads and stop() share the socket and thread lists and the flags under one
 * mutex. Stopping shuts the sockets down, wakes the accept call, then joins the accept thread and
 * after it the connection threads.
 */
#include "test_listener.h"

#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <mutex>
#include <thread>
#include <vector>

namespace palimar::testing {

namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

struct TestListener::Impl {
  Serve serve;
  Options options;
  std::optional<ssl::context> tls;
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::thread accept_thread;
  mutable std::mutex mutex;
  std::vector<std::thread> threads;
  std::vector<int> sockets;
  size_t accepted = 0;
  bool stopping = false;
  bool stopped = false;

  void accept_loop() {
    for (;;) {
      tcp::socket socket(ioc);
      boost::beast::error_code ec;
      acceptor.accept(socket, ec);
      std::lock_guard lock(mutex);
      // Checked under the mutex that stop() holds while it sets the flag, so afterwards no socket
      // or thread is added. The connection that wakes the loop ends here, uncounted.
      if (stopping) return;
      if (ec) continue;
      ++accepted;
      if (options.no_delay) socket.set_option(tcp::no_delay(true), ec);
      // Noted before the move below, which leaves `socket` without its descriptor.
      sockets.push_back(socket.native_handle());
      threads.emplace_back([this, s = std::move(socket)]() mutable {
        boost::beast::error_code cec;
        if (tls) {
          ssl::stream<tcp::socket> stream(std::move(s), *tls);
          stream.handshake(ssl::stream_base::server, cec);
          // A client that fails the handshake never reaches the serve function, though it was
          // counted as accepted.
          if (!cec) serve.tls(stream);
          stream.lowest_layer().close(cec);
        } else {
          serve.plain(s);
          s.close(cec);
        }
      });
    }
  }
};

TestListener::TestListener(Serve serve, std::optional<ServerIdentity> tls, Options options)
    : impl_(std::make_unique<Impl>()) {
  impl_->serve = std::move(serve);
  impl_->options = options;
  if (tls) {
    impl_->tls.emplace(ssl::context::tls_server);
    impl_->tls->use_certificate_chain(net::buffer(tls->cert_pem));
    impl_->tls->use_private_key(net::buffer(tls->key_pem), ssl::context::pem);
  }
  const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen(options.backlog);
  // Binding to port 0 lets the system choose, so the real port is known only now.
  port_ = impl_->acceptor.local_endpoint().port();
  impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

TestListener::~TestListener() { stop(); }

void TestListener::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped) return;
    impl_->stopped = true;
    impl_->stopping = true;
    // Makes a blocked read or write return, while closing stays with the connection's thread.
    for (int fd : impl_->sockets) ::shutdown(fd, SHUT_RDWR);
  }
  {
    // Wakes the blocking accept with one last connection.
    net::io_context ioc;
    tcp::socket poke(ioc);
    boost::beast::error_code ec;
    poke.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port_), ec);
  }
  // Joined first, as this thread is the one that appends to `threads`.
  impl_->accept_thread.join();
  for (std::thread& t : impl_->threads) t.join();
}

bool TestListener::tls() const { return impl_->tls.has_value(); }

std::string TestListener::origin() const {
  return std::string(tls() ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

size_t TestListener::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

}  // namespace palimar::testing
