#pragma once
// The one outgoing HTTP client (libcurl). Two ways to call it: `http_send` hands the
// answer over as it arrives (the head once complete, then each body piece), so a caller
// can relay a stream live; `http_fetch` collects the whole answer.
//
// The rules a caller can rely on:
// - Only https, unless the options allow plain http (to a literal loopback address, or
//   for a caller whose user chose the address, to any host).
// - Redirects are not followed unless asked for; then at most `max_redirects` hops, each
//   target checked by the same scheme rule and by `redirect_check`, and Authorization and
//   Cookie are left off as soon as a hop leaves the first request's origin.
// - An extra trust anchor is added beside the system's roots, never instead of them.
// - Proxies come from the environment (http_proxy, https_proxy, no_proxy), as libcurl
//   reads them.
// - Only the caller's headers are sent (plus what HTTP itself needs): no default Accept,
//   Content-Type or User-Agent.
// Clients are kept alive per origin and trust setting, so the next call to the same origin
// reuses an open connection. Every call blocks the calling thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace palimar::net {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Finds a header by name, ignoring ASCII case; the first of several wins.
std::optional<std::string_view> find_http_header(const HttpHeaders& headers, std::string_view name);

enum class PlainHttp {
  kRefused,   // https only
  kLoopback,  // http too, to 127.0.0.0/8 or [::1] written as an address
  kAnyHost,   // http to any host (an address the user configured himself)
};

struct HttpClientOptions {
  // Bounds the wait for the answer's headers, connecting included.
  std::chrono::milliseconds head_timeout{300000};
  // After the headers, the longest silence allowed between body bytes; a long stream
  // that keeps sending is not cut off by it.
  std::chrono::milliseconds idle_timeout{300000};
  // The whole exchange, redirects included; zero for no such limit.
  std::chrono::milliseconds total_timeout{0};
  // The largest body accepted, in bytes; zero for no cap. Past it the call fails.
  size_t max_body_bytes = 0;
  PlainHttp plain_http = PlainHttp::kRefused;
  // Zero: a redirect answer is handed to the caller as it is.
  int max_redirects = 0;
  // Asked about each redirect target (an absolute URL) after the scheme rule passed;
  // false refuses the hop and fails the call.
  std::function<bool(std::string_view url)> redirect_check;
  // Asked with the numeric address (e.g. "127.0.0.1", "::1") of every connection the
  // call opens, after name resolution, on every hop; false refuses the connection and
  // fails the call. When set, no proxy is used (the check must see the real peer) and no
  // connection opened without the same check is reused.
  std::function<bool(std::string_view address)> address_check;
  // PEM text of one or more certificates trusted in addition to the system's roots.
  std::string extra_trust_anchor_pem;
  // True: no proxy from the environment is used (a call to this machine itself).
  bool no_proxy = false;
  // Called each time a call checks its time limits (lets a test see that checks ran).
  std::function<void()> on_time_check;
  // Looked at with the time limits (at least once a second): a stop ends the call, so a
  // long download or a model's slow answer does not hold up the program's quit.
  std::stop_token stop;
};

struct HttpRequest {
  std::string method = "GET";  // sent as given; HEAD asks for no body
  std::string url;
  HttpHeaders headers;  // a value holding CR, LF or NUL is not sent; empty is sent empty
  std::string body;     // attached when not empty, and always for POST, PUT and PATCH
};

struct HttpHead {
  uint16_t status = 0;
  HttpHeaders headers;  // in arrival order, names as sent
};

// Receives the final answer on the calling thread (a redirect that is followed is never
// shown). Returning false aborts the transfer.
class HttpSink {
 public:
  virtual ~HttpSink() = default;
  virtual bool on_head(const HttpHead& head) = 0;
  virtual bool on_body(std::string_view bytes) = 0;
  // Called after each round of what arrived: what `on_body` was given may be passed on
  // now in one piece. `at_end` when the answer is complete. False aborts the transfer.
  virtual bool flush(bool at_end) {
    (void)at_end;
    return true;
  }
};

struct HttpOutcome {
  bool head_received = false;  // on_head was called
  bool aborted_by_sink = false;
  std::string final_url;  // the URL whose answer the sink got
};

// Sends the request and delivers the answer to `sink`. An error (a refused URL or
// redirect, connection, TLS, a time limit, a body over the cap, or a break in the middle
// of the body) says what happened; `outcome` tells how far the answer got either way. An
// answer with any status is not an error.
Status http_send(const HttpClientOptions& options, const HttpRequest& request, HttpSink& sink,
                 HttpOutcome& outcome);

struct HttpResponse {
  uint16_t status = 0;
  HttpHeaders headers;
  std::string body;
  std::string final_url;
  std::optional<std::string_view> header(std::string_view name) const {
    return find_http_header(headers, name);
  }
};

// The whole answer, or an error as `http_send` gives it.
Result<HttpResponse> http_fetch(const HttpClientOptions& options, const HttpRequest& request);

// Whether `url` may be requested under `plain_http`: https, or http where allowed. Gives
// the reason when not.
Status check_http_url(std::string_view url, PlainHttp plain_http);

// "scheme://host:port" in lower case with the default port filled in, or empty when the
// URL cannot be parsed. Two URLs with the same origin reach the same server.
std::string http_origin(std::string_view url);

// How many kept-alive clients wait for their next call, over every origin. A call gives
// its client back only after its sink had the whole answer, so whoever wants to see the
// next call reuse a connection waits for this to grow first.
size_t idle_http_clients();

}  // namespace palimar::net
