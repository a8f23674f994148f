#include "companion/relay_client.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <map>
#include <system_error>
#include <thread>

#include "common/base64.h"
#include "common/text.h"
#include "companion/relay_forward.h"
#include "companion/remote_relay.h"

#ifndef PALIMAR_RELAY_CA_CERTIFICATE
#define PALIMAR_RELAY_CA_CERTIFICATE ""
#endif

namespace palimar::companion {
namespace {

namespace net = boost::asio;
namespace ssl = net::ssl;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

constexpr size_t kMessageMax = 64u << 20;
constexpr int kMaxRedirects = 3;

struct WsAddress {
  bool tls = false;
  std::string host;  // without brackets
  std::string port;
  bool explicit_port = false;
  std::string target;
};

bool is_ip_literal(const std::string& host) {
  beast::error_code ec;
  (void)net::ip::make_address(host, ec);
  return !ec;
}

// The Host header: the name (IPv6 in brackets) and the port when the address names one.
std::string host_header(const WsAddress& a) {
  std::string h = a.host.find(':') != std::string::npos ? "[" + a.host + "]" : a.host;
  if (a.explicit_port) h += ":" + a.port;
  return h;
}

Result<WsAddress> parse_ws_address(std::string_view url) {
  WsAddress a;
  if (url.starts_with("wss://")) {
    a.tls = true;
    url.remove_prefix(6);
  } else if (url.starts_with("ws://")) {
    url.remove_prefix(5);
  } else {
    return make_error("中继地址无效：只支持 ws:// 与 wss:// 地址");
  }
  const size_t end = url.find_first_of("/?#");
  std::string_view authority = url.substr(0, end);
  std::string_view rest = end == std::string_view::npos ? "" : url.substr(end);
  rest = rest.substr(0, rest.find('#'));
  a.target =
      rest.empty() ? "/" : (rest.front() == '?' ? "/" + std::string(rest) : std::string(rest));
  // The target goes onto the request line as it stands.
  for (unsigned char c : a.target)
    if (c <= 0x20 || c >= 0x7f) return make_error("中继地址无效：路径含有不允许的字符");
  if (authority.find('@') != std::string_view::npos)
    return make_error("中继地址无效：地址里不能带用户信息");
  std::string_view port;
  if (authority.starts_with("[")) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return make_error("中继地址无效：IPv6 地址缺少 ]");
    a.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return make_error("中继地址无效：主机名后有多余内容");
      port = after.substr(1);
      a.explicit_port = true;
    }
  } else {
    const size_t colon = authority.rfind(':');
    a.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      a.explicit_port = true;
    }
  }
  if (a.host.empty()) return make_error("中继地址缺少主机名");
  for (unsigned char c : a.host)
    if (c <= 0x20 || c >= 0x7f || c == '/' || c == '\\')
      return make_error("中继地址无效：主机名含有不允许的字符");
  if (a.explicit_port) {
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoul(std::string(port)) == 0 || std::stoul(std::string(port)) > 65535)
      return make_error("中继地址无效：端口不正确");
    a.port = std::string(port);
  } else {
    a.port = a.tls ? "443" : "80";
  }
  return a;
}

bool same_host(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Where a plain connection's redirect leads: a path on the same server, or an address on
// the same host. Anything else would hand the room's key to a server the user never named.
Result<WsAddress> follow_redirect(const WsAddress& from, std::string_view location) {
  const std::string shown = common::lossy_utf8(location.substr(0, 200));
  if (location.starts_with("/") && !location.starts_with("//")) {
    WsAddress next = from;
    next.target = std::string(location.substr(0, location.find('#')));
    for (unsigned char c : next.target)
      if (c <= 0x20 || c >= 0x7f) return make_error("中继重定向地址无效：" + shown);
    return next;
  }
  std::string absolute(location);
  if (absolute.starts_with("http://")) absolute = "ws://" + absolute.substr(7);
  if (!absolute.starts_with("ws://")) return make_error("中继只接受同一主机内的重定向：" + shown);
  auto next = parse_ws_address(absolute);
  if (!next) return make_error("中继重定向地址无效：" + shown);
  if (!same_host(next->host, from.host))
    return make_error("中继只接受同一主机内的重定向：" + shown);
  return next;
}

// Runs one asynchronous operation to its end on the thread's own context, so the
// operation's deadline (the stream's expiry) applies to what would otherwise block.
template <class Start>
beast::error_code run_op(net::io_context& io, Start start) {
  beast::error_code result = net::error::would_block;
  start([&result](beast::error_code ec, auto&&...) { result = ec; });
  io.restart();
  io.run();
  return result;
}

Result<tcp::resolver::results_type> resolve(net::io_context& io, const WsAddress& a) {
  tcp::resolver resolver(io);
  beast::error_code ec;
  auto results = resolver.resolve(a.host, a.port, ec);
  if (ec) return make_error("解析中继地址失败：" + ec.message());
  return results;
}

Result<beast::tcp_stream> connect_tcp(net::io_context& io, const WsAddress& a,
                                      const RelayClientOptions& o) {
  auto endpoints = resolve(io, a);
  if (!endpoints) return make_error(endpoints.error());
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

// The carried CA: base64 of a PEM text; each certificate block in it becomes an anchor.
// Text that is no usable base64 or no UTF-8 leaves the system's roots alone in force.
Status add_carried_ca(ssl::context& ctx, std::string_view carried) {
  const std::string_view trimmed = common::trim(carried);
  if (trimmed.empty()) return {};
  auto pem = common::base64_decode(trimmed);
  if (!pem || !common::is_valid_utf8(*pem)) return {};
  X509_STORE* store = SSL_CTX_get_cert_store(ctx.native_handle());
  int added = 0;
  bool inside = false;
  std::string body;
  std::string_view text = *pem;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    const std::string_view line = common::trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line == "-----BEGIN CERTIFICATE-----") {
      inside = true;
      body.clear();
      continue;
    }
    if (!inside) continue;
    if (line != "-----END CERTIFICATE-----") {
      body += line;
      continue;
    }
    inside = false;
    auto der = common::base64_decode(body);
    if (!der) return make_error("解析中继 CA 失败：证书内容不是有效的 base64");
    const auto* p = reinterpret_cast<const unsigned char*>(der->data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der->size()));
    if (!cert) return make_error("解析中继 CA 失败：不是有效的 X.509 证书");
    const int ok = X509_STORE_add_cert(store, cert);
    X509_free(cert);
    if (ok != 1) return make_error("加载中继 CA 失败：证书库拒绝了该证书");
    ++added;
  }
  if (added == 0) return make_error("中继 CA 内容为空");
  return {};
}

template <class Ws>
class Session {
 public:
  Session(net::io_context& io, Ws& ws, const RelayClientOptions& options,
          const std::function<bool()>& keep_going)
      : io_(io), ws_(ws), options_(options), keep_going_(keep_going), timer_(io) {}

  void run() {
    arm_timer();
    read_next();
    io_.restart();
    // Until our own read and write have come back: the WebSocket layer's ping timer may
    // stay armed after the socket is closed and is dropped with the context.
    while (!(stopping_ && !reading_ && !writing_))
      if (io_.run_one() == 0) break;
    // The workers' answers have nowhere to go now; wait for them before the connection
    // (and the context they post to) goes away. Their posted completions are dropped.
    auto workers = std::move(workers_);
    for (auto& [id, t] : workers) t.join();
  }

 private:
  void read_next() {
    if (stopping_ || reading_ || in_flight_ >= std::max<size_t>(1, options_.max_in_flight)) return;
    if (!keep_going_()) return finish();
    reading_ = true;
    ws_.async_read(buffer_, [this](beast::error_code ec, size_t) {
      reading_ = false;
      if (ec) return finish();
      std::string text = beast::buffers_to_string(buffer_.data());
      buffer_.consume(buffer_.size());
      // A binary message is served like text when its bytes are UTF-8, else dropped.
      if (!ws_.got_binary() || common::is_valid_utf8(text)) dispatch(std::move(text));
      read_next();
    });
  }

  void dispatch(std::string text) {
    ++in_flight_;
    const uint64_t id = next_worker_++;
    // A thread that cannot be started drops this one request (the phone times out); an
    // exception here would leave the handler and end the program.
    try {
      start_worker(id, std::move(text));
    } catch (const std::system_error&) {
      --in_flight_;
    }
  }

  void start_worker(uint64_t id, std::string text) {
    workers_.emplace(id, std::thread([this, id, text = std::move(text)] {
                       std::optional<std::string> answer;
                       try {
                         answer = options_.handle_frame ? options_.handle_frame(text)
                                                        : handle_relay_frame(text);
                       } catch (const std::exception&) {
                         // A request that could not be answered goes unanswered; the phone times
                         // out.
                       }
                       net::post(io_, [this, id, answer = std::move(answer)]() mutable {
                         if (auto it = workers_.find(id); it != workers_.end()) {
                           it->second.join();
                           workers_.erase(it);
                         }
                         --in_flight_;
                         if (answer && !stopping_) send(std::move(*answer));
                         read_next();
                       });
                     }));
  }

  void send(std::string text) {
    queue_.push_back(std::move(text));
    if (!writing_) write_next();
  }

  void write_next() {
    if (stopping_ || queue_.empty()) return;
    writing_ = true;
    ws_.text(true);
    ws_.async_write(net::buffer(queue_.front()), [this](beast::error_code, size_t) {
      // A failed send is dropped; the next read tells whether the connection lives.
      writing_ = false;
      queue_.pop_front();
      write_next();
    });
  }

  void arm_timer() {
    timer_.expires_after(options_.step);
    timer_.async_wait([this](beast::error_code ec) {
      if (ec || stopping_) return;
      if (!keep_going_()) return finish();
      arm_timer();
    });
  }

  void finish() {
    if (stopping_) return;
    stopping_ = true;
    timer_.cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();
  }

  net::io_context& io_;
  Ws& ws_;
  const RelayClientOptions& options_;
  const std::function<bool()>& keep_going_;
  net::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  std::map<uint64_t, std::thread> workers_;
  uint64_t next_worker_ = 0;
  size_t in_flight_ = 0;
  bool reading_ = false;
  bool writing_ = false;
  bool stopping_ = false;
};

template <class Ws>
void prepare_session(Ws& ws, const RelayClientOptions& o) {
  beast::get_lowest_layer(ws).expires_never();
  websocket::stream_base::timeout t;
  t.handshake_timeout = o.handshake_timeout;
  t.idle_timeout = o.idle_timeout;
  t.keep_alive_pings = true;
  ws.set_option(t);
  ws.read_message_max(kMessageMax);
}

class PlainConnection final : public RelayConnection {
 public:
  void serve(const RelayClientOptions& o, const std::function<bool()>& keep_going) override {
    prepare_session(*ws_, o);
    Session<websocket::stream<beast::tcp_stream>>(io_, *ws_, o, keep_going).run();
  }

  net::io_context io_;
  std::optional<websocket::stream<beast::tcp_stream>> ws_;
};

class TlsConnection final : public RelayConnection {
 public:
  TlsConnection() : ctx_(ssl::context::tls_client) {}
  void serve(const RelayClientOptions& o, const std::function<bool()>& keep_going) override {
    prepare_session(*ws_, o);
    Session<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>(io_, *ws_, o, keep_going)
        .run();
  }

  net::io_context io_;
  ssl::context ctx_;
  std::optional<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> ws_;
};

template <class Ws>
beast::error_code ws_handshake(net::io_context& io, Ws& ws, const WsAddress& a,
                               const RelayClientOptions& o, websocket::response_type& res) {
  beast::get_lowest_layer(ws).expires_after(o.handshake_timeout);
  return run_op(io, [&](auto handler) {
    ws.async_handshake(res, host_header(a), a.target, std::move(handler));
  });
}

Result<std::unique_ptr<RelayConnection>> connect_plain(WsAddress a, const RelayClientOptions& o) {
  auto conn = std::make_unique<PlainConnection>();
  for (int redirects = 0;; ++redirects) {
    {
      // The moved-from stream still holds a timer of this connection's io_context: it must
      // be gone before a redirect replaces the connection.
      auto tcp_stream = connect_tcp(conn->io_, a, o);
      if (!tcp_stream) return make_error(tcp_stream.error());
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
    if (!next) return make_error(next.error());
    a = std::move(*next);
    beast::error_code ignored;
    conn->ws_->next_layer().socket().close(ignored);
    // A declined upgrade leaves the stream unusable: start over with a fresh one.
    conn = std::make_unique<PlainConnection>();
  }
}

Result<std::unique_ptr<RelayConnection>> connect_tls(const WsAddress& a,
                                                     const RelayClientOptions& o) {
  auto conn = std::make_unique<TlsConnection>();
  auto tcp_stream = connect_tcp(conn->io_, a, o);
  if (!tcp_stream) return make_error(tcp_stream.error());

  ssl::context& ctx = conn->ctx_;
  beast::error_code ec;
  // Unreadable system roots are skipped; the carried CA may still be enough.
  ctx.set_default_verify_paths(ec);
  if (Status added = add_carried_ca(
          ctx, o.carried_ca_base64 ? *o.carried_ca_base64 : PALIMAR_RELAY_CA_CERTIFICATE);
      !added)
    return make_error(added.error());
  if (SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION) != 1)
    return make_error("初始化中继 TLS 失败：无法限定 TLS 版本");
  ctx.set_verify_mode(ssl::verify_peer, ec);
  if (ec) return make_error("初始化中继 TLS 失败：" + ec.message());

  conn->ws_.emplace(std::move(*tcp_stream), ctx);
  auto& ws = *conn->ws_;
  SSL* native = ws.next_layer().native_handle();
  X509_VERIFY_PARAM* param = SSL_get0_param(native);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  bool named;
  if (is_ip_literal(a.host)) {
    // An address is checked against the certificate's IP entries; SNI carries names only.
    named = X509_VERIFY_PARAM_set1_ip_asc(param, a.host.c_str()) == 1;
  } else {
    named = X509_VERIFY_PARAM_set1_host(param, a.host.c_str(), a.host.size()) == 1 &&
            SSL_set_tlsext_host_name(native, a.host.c_str()) == 1;
  }
  if (!named) return make_error("初始化中继 TLS 失败：无法设置服务器名称");

  beast::get_lowest_layer(ws).expires_after(o.handshake_timeout);
  ec = run_op(conn->io_, [&](auto handler) {
    ws.next_layer().async_handshake(ssl::stream_base::client, std::move(handler));
  });
  if (ec) return make_error("中继 TLS 握手失败：" + ec.message());
  websocket::response_type res;
  ec = ws_handshake(conn->io_, ws, a, o, res);
  if (ec) return make_error("中继 TLS 握手失败：" + ec.message());
  return std::unique_ptr<RelayConnection>(std::move(conn));
}

}  // namespace

Result<std::unique_ptr<RelayConnection>> connect_remote_relay(std::string_view url,
                                                              const RelayClientOptions& options) {
  auto address = parse_ws_address(url);
  if (!address) return make_error(address.error());
  return address->tls ? connect_tls(*address, options) : connect_plain(*address, options);
}

Result<std::string> relay_redirect_url(std::string_view from_url, std::string_view location) {
  auto from = parse_ws_address(from_url);
  if (!from) return make_error(from.error());
  auto next = follow_redirect(*from, location);
  if (!next) return make_error(next.error());
  return "ws://" + host_header(*next) + next->target;
}

void run_remote_relay(std::string url, uint64_t generation, RelayClientOptions options) {
  const std::function<bool()> current = [generation] {
    return remote_relay_running() && remote_relay_generation() == generation;
  };
  auto publish = [&](std::optional<bool> connected, std::optional<std::string> detail) {
    if (publish_remote_relay_state(generation, connected, detail) && detail &&
        options.observe_detail)
      options.observe_detail(*detail);
  };
  int pause = 2;
  while (current()) {
    auto connection = connect_remote_relay(url, options);
    if (connection) {
      pause = 2;
      publish(true, "公共中继已连接");
      (*connection)->serve(options, current);
      publish(false, std::nullopt);
      connection->reset();
    } else {
      publish(std::nullopt, "中继连接失败：" + connection.error());
    }
    if (!current()) break;
    publish(std::nullopt, "中继断开，" + std::to_string(pause) + " 秒后重试…");
    for (int i = 0; i < pause && current(); ++i) std::this_thread::sleep_for(options.step);
    pause = std::min(pause * 2, 30);
  }
  publish(false, std::nullopt);
}

}  // namespace palimar::companion
