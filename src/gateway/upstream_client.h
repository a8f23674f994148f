#pragma once
// The blocking HTTP client for one forwarded call (libcurl). The answer is handed over
// as it arrives: the head once the upstream's headers are complete, then every body
// piece as curl receives it, so the caller can relay an event stream live.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace palimar::gateway {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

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

struct UpstreamHead {
  uint16_t status = 0;
  HeaderList headers;  // in arrival order, names as sent
};

// Receives the answer on the calling thread. Returning false aborts the transfer.
class UpstreamSink {
 public:
  virtual ~UpstreamSink() = default;
  virtual bool on_head(const UpstreamHead& head) = 0;
  virtual bool on_body(std::string_view bytes) = 0;
  // Called after each round of what arrived: what `on_body` was given may be passed on
  // now in one piece. `at_end` when the answer is complete (the sink may then keep the
  // last piece to send it together with the end). False aborts the transfer.
  virtual bool flush(bool at_end) {
    (void)at_end;
    return true;
  }
};

struct UpstreamRequest {
  std::string method;  // sent as given; HEAD asks for no body
  std::string url;
  HeaderList headers;  // lower-case names; an empty value is sent as an empty header
  std::string body;    // attached only when not empty
};

struct UpstreamOutcome {
  bool head_received = false;  // on_head was called
  bool aborted_by_sink = false;
};

// Sends the request and delivers the answer to `sink`. An error (connection, TLS,
// time-out, a refused URL, or a break in the middle of the body) carries curl's text;
// `outcome` tells how far the answer got either way.
Status send_upstream_request(const UpstreamClientOptions& options, const UpstreamRequest& request,
                             UpstreamSink& sink, UpstreamOutcome& outcome);

}  // namespace palimar::gateway
