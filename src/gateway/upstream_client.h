#pragma once
// The client for one forwarded call: the shared HTTP client with the gateway's settings.
// The answer is handed over as it arrives: the head once the upstream's headers are
// complete, then every body piece as it is received, so the caller can relay an event
// stream live.

#include <chrono>
#include <functional>
#include <string>

#include "common/result.h"
#include "net/http_client.h"

namespace palimar::gateway {

using HeaderList = net::HttpHeaders;
using UpstreamHead = net::HttpHead;
using UpstreamSink = net::HttpSink;
using UpstreamRequest = net::HttpRequest;
using UpstreamOutcome = net::HttpOutcome;

struct UpstreamClientOptions {
  // Bounds the wait for the upstream's response headers (connecting included).
  std::chrono::milliseconds head_timeout{300000};
  // After the headers, the longest silence allowed between body bytes; a long stream
  // that keeps sending is never cut off.
  std::chrono::milliseconds idle_timeout{300000};
  // PEM text of one or more certificates trusted in addition to the system's roots.
  std::string extra_trust_anchor_pem;
  // Called each time a call checks its head time-out (lets a test see that checks ran).
  std::function<void()> on_time_check;
};

// Sends the request and delivers the answer to `sink`. The upstream is the address the
// user configured, so plain http to any host is allowed, and a redirect is relayed to the
// agent as it is. An error carries the client's text; `outcome` tells how far the answer
// got either way.
Status send_upstream_request(const UpstreamClientOptions& options, const UpstreamRequest& request,
                             UpstreamSink& sink, UpstreamOutcome& outcome);

}  // namespace palimar::gateway
