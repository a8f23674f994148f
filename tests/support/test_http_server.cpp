/*
 * Answers HTTP requests by running the test's handler on the connection's own thread. The listener
 * hands an accepted stream, plain or TLS, to one serve template, which reads a request, records
 * it, calls the handler and writes the answer until the connection ends. The records and the
 * stopping flag are shared with the test's thread under one mutex.
 */
#include "test_http_server.h"

#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <mutex>

#include "test_listener.h"

namespace palimar::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

std::optional<std::string> ServedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (beast::iequals(beast::string_view(n.data(), n.size()),
                       beast::string_view(name.data(), name.size())))
      return v;
  }
  return std::nullopt;
}

struct TestHttpServer::Impl {
  // Called without the lock held, so two connections can be inside it at once.
  Handler handler;
  mutable std::mutex mutex;
  std::condition_variable stopped_cv;
  std::vector<ServedRequest> records;
  bool stopping = false;
  // Last, so its connections end before what they use.
  std::unique_ptr<TestListener> listener;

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
      // The wait gives up the mutex, so other connections can go on recording, and returns at once
      // when stopping is already set.
      impl.stopped_cv.wait_for(lock, limit, [&] { return impl.stopping; });
    }
  };

  template <class Stream>
  void serve(Stream& stream) {
    // Kept across requests: a read may take in the first bytes of the next request too.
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
        // Recorded before the handler runs, so a request whose answer stalls is already visible.
        // The lock ends first because hold() takes the same mutex.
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
      // Derives Content-Length from the body, so the body has to be in place by now.
      res.prepare_payload();
      res.keep_alive(req.keep_alive());
      http::write(stream, res, ec);
      if (ec || !req.keep_alive()) return;
    }
  }
};

TestHttpServer::TestHttpServer(Handler handler, std::optional<ServerIdentity> tls)
    : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  Impl& impl = *impl_;
  // The listener accepts from its constructor on, so the handler is set before this.
  impl_->listener = std::make_unique<TestListener>(
      TestListener::Serve{[&impl](TestListener::Socket& s) { impl.serve(s); },
                          [&impl](TestListener::TlsStream& s) { impl.serve(s); }},
      std::move(tls), TestListener::Options{.backlog = 128});
  port_ = impl_->listener->port();
}

TestHttpServer::~TestHttpServer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stopped_cv.notify_all();
  // Outside the lock: the threads it joins need the mutex to leave hold().
  impl_->listener->stop();
}

std::string TestHttpServer::origin() const { return impl_->listener->origin(); }

std::vector<ServedRequest> TestHttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->records;
}

size_t TestHttpServer::connections() const { return impl_->listener->connections(); }

}  // namespace palimar::testing
