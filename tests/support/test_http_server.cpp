#include "test_http_server.h"

#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace palimar::testing {

namespace net = boost::asio;
namespace ssl = net::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

std::optional<std::string> ServedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (beast::iequals(beast::string_view(n.data(), n.size()),
                       beast::string_view(name.data(), name.size())))
      return v;
  }
  return std::nullopt;
}

struct TestHttpServer::Impl {
  Handler handler;
  std::optional<ssl::context> tls;
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::thread accept_thread;
  mutable std::mutex mutex;
  std::condition_variable stopped_cv;
  std::vector<ServedRequest> records;
  std::vector<std::thread> threads;
  std::vector<int> sockets;
  size_t accepted = 0;
  bool stopping = false;

  template <class Stream>
  struct Raw final : RawConnection {
    Stream& stream;
    Impl& impl;
    Raw(Stream& s, Impl& i) : stream(s), impl(i) {}
    bool write(std::string_view bytes) override {
      beast::error_code ec;
      net::write(stream, net::buffer(bytes.data(), bytes.size()), ec);
      return !ec;
    }
    void hold(std::chrono::seconds limit) override {
      std::unique_lock lock(impl.mutex);
      impl.stopped_cv.wait_for(lock, limit, [&] { return impl.stopping; });
    }
  };

  template <class Stream>
  void serve(Stream& stream) {
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(64 * 1024 * 1024);
      beast::error_code ec;
      http::read(stream, buffer, parser, ec);
      if (ec) return;
      const auto& req = parser.get();
      ServedRequest r;
      r.method = std::string(req.method_string());
      r.target = std::string(req.target());
      for (const auto& f : req) r.headers.emplace_back(f.name_string(), f.value());
      r.body = req.body();
      {
        std::lock_guard lock(mutex);
        records.push_back(r);
      }
      ServedAnswer answer = handler(r);
      if (answer.raw) {
        Raw<Stream> raw(stream, *this);
        answer.raw(raw);
        return;
      }
      http::response<http::string_body> res{static_cast<http::status>(answer.status), 11};
      for (const auto& [n, v] : answer.headers) res.insert(n, v);
      res.body() = std::move(answer.body);
      res.prepare_payload();
      res.keep_alive(req.keep_alive());
      http::write(stream, res, ec);
      if (ec || !req.keep_alive()) return;
    }
  }

  void accept_loop() {
    for (;;) {
      tcp::socket socket(ioc);
      beast::error_code ec;
      acceptor.accept(socket, ec);
      std::lock_guard lock(mutex);
      if (stopping) return;
      if (ec) continue;
      ++accepted;
      sockets.push_back(socket.native_handle());
      threads.emplace_back([this, s = std::move(socket)]() mutable {
        beast::error_code cec;
        if (tls) {
          ssl::stream<tcp::socket> stream(std::move(s), *tls);
          stream.handshake(ssl::stream_base::server, cec);
          if (!cec) serve(stream);
          stream.lowest_layer().close(cec);
        } else {
          serve(s);
          s.close(cec);
        }
      });
    }
  }
};

TestHttpServer::TestHttpServer(Handler handler, std::optional<ServerIdentity> tls)
    : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  if (tls) {
    impl_->tls.emplace(ssl::context::tls_server);
    impl_->tls->use_certificate_chain(net::buffer(tls->cert_pem));
    impl_->tls->use_private_key(net::buffer(tls->key_pem), ssl::context::pem);
  }
  const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen(128);
  port_ = impl_->acceptor.local_endpoint().port();
  impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

TestHttpServer::~TestHttpServer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    for (int fd : impl_->sockets) ::shutdown(fd, SHUT_RDWR);
  }
  impl_->stopped_cv.notify_all();
  {
    // Wakes the blocking accept with one last connection.
    net::io_context ioc;
    tcp::socket poke(ioc);
    beast::error_code ec;
    poke.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port_), ec);
  }
  impl_->accept_thread.join();
  for (std::thread& t : impl_->threads) t.join();
}

std::string TestHttpServer::origin() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<ServedRequest> TestHttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->records;
}

size_t TestHttpServer::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

}  // namespace palimar::testing
