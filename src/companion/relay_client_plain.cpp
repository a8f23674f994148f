#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "companion/relay_client_internal.h"
#include "companion/relay_client_session.h"

namespace palimar::companion::relay_detail {
namespace {

constexpr int kMaxRedirects = 3;

class PlainConnection final : public RelayConnection {
 public:
  void serve(const RelayClientOptions& o, const std::function<bool()>& keep_going) override {
    prepare_session(*ws_, o);
    Session<websocket::stream<beast::tcp_stream>>(io_, *ws_, o, keep_going).run();
  }

  net::io_context io_;
  std::optional<websocket::stream<beast::tcp_stream>> ws_;
};

Result<tcp::resolver::results_type> resolve(net::io_context& io, const WsAddress& a) {
  tcp::resolver resolver(io);
  beast::error_code ec;
  auto results = resolver.resolve(a.host, a.port, ec);
  if (ec) return make_error("解析中继地址失败：" + ec.message());
  return results;
}

}  // namespace

Result<beast::tcp_stream> connect_tcp(net::io_context& io, const WsAddress& a,
                                      const RelayClientOptions& o) {
  auto endpoints = resolve(io, a);
  PALIMAR_TRY(endpoints);
  std::string last;
  for (const auto& entry : *endpoints) {
    beast::tcp_stream stream(io);
    stream.expires_after(o.connect_timeout);
    const auto ec = run_op(
        io, [&](auto handler) { stream.async_connect(entry.endpoint(), std::move(handler)); });
    if (!ec) {
      stream.expires_never();
      beast::error_code ignored;
      stream.socket().set_option(tcp::no_delay(true), ignored);
      return stream;
    }
    last = ec.message();
  }
  return make_error("连接中继失败：" + last);
}

Result<std::unique_ptr<RelayConnection>> connect_plain(WsAddress a, const RelayClientOptions& o) {
  auto conn = std::make_unique<PlainConnection>();
  for (int redirects = 0;; ++redirects) {
    {
      // The moved-from stream still holds a timer of this connection's io_context: it must
      // be gone before a redirect replaces the connection.
      auto tcp_stream = connect_tcp(conn->io_, a, o);
      PALIMAR_TRY(tcp_stream);
      conn->ws_.emplace(std::move(*tcp_stream));
    }
    websocket::response_type res;
    const auto ec = ws_handshake(conn->io_, *conn->ws_, a, o, res);
    if (!ec) return std::unique_ptr<RelayConnection>(std::move(conn));
    const unsigned status = res.result_int();
    const auto location = res.find(beast::http::field::location);
    if (ec != websocket::error::upgrade_declined || status < 300 || status > 399 ||
        location == res.end())
      return make_error("中继握手失败：" + ec.message());
    if (redirects == kMaxRedirects) return make_error("中继握手失败：重定向次数过多");
    auto next =
        follow_redirect(a, std::string_view(location->value().data(), location->value().size()));
    PALIMAR_TRY(next);
    a = std::move(*next);
    beast::error_code ignored;
    conn->ws_->next_layer().socket().close(ignored);
    // A declined upgrade leaves the stream unusable: start over with a fresh one.
    conn = std::make_unique<PlainConnection>();
  }
}

}  // namespace palimar::companion::relay_detail
