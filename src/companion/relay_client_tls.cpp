#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "common/base64.h"
#include "common/text.h"
#include "companion/relay_client_internal.h"
#include "companion/relay_client_session.h"

#ifndef PALIMAR_RELAY_CA_CERTIFICATE
#define PALIMAR_RELAY_CA_CERTIFICATE ""
#endif

namespace palimar::companion::relay_detail {
namespace {

namespace ssl = net::ssl;

bool is_ip_literal(const std::string& host) {
  beast::error_code ec;
  (void)net::ip::make_address(host, ec);
  return !ec;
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

}  // namespace

Result<std::unique_ptr<RelayConnection>> connect_tls(const WsAddress& a,
                                                     const RelayClientOptions& o) {
  auto conn = std::make_unique<TlsConnection>();
  auto tcp_stream = connect_tcp(conn->io_, a, o);
  PALIMAR_TRY(tcp_stream);

  ssl::context& ctx = conn->ctx_;
  beast::error_code ec;
  // Unreadable system roots are skipped; the carried CA may still be enough.
  ctx.set_default_verify_paths(ec);
  if (Status added = add_carried_ca(
          ctx, o.carried_ca_base64 ? *o.carried_ca_base64 : PALIMAR_RELAY_CA_CERTIFICATE);
      !added)
    return added.failure();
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

}  // namespace palimar::companion::relay_detail
