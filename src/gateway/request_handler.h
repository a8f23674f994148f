#pragma once
// Everything one request to the gateway meets between its arrival and the end of its
// answer: the health and report endpoints, the "/p/<project>" and "/u/<upstream>"
// prefixes, the choice of upstream, the forwarding, the live relay of the answer and the
// hand-over of a bounded copy to the call recorder.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "gateway/upstream_client.h"
#include "net/http_server.h"

namespace palimar::gateway {

using GatewayRequest = net::IncomingRequest;
using ResponseWriter = net::HttpResponseWriter;

// The first value of the header (names compared ignoring ASCII case).
std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name);

// A JSON answer of the handler's own: the status, "application/json", compact body.
void json_response(ResponseWriter& writer, uint16_t status, const OrderedJson& value);

// One gateway's handling of its requests: how it calls upstream, and the data folder's
// files every call reads (the settings, the takeover state, the projects, the call log),
// parsed again only when their bytes change. The files are those of the data folder the
// handler was made in.
class GatewayRequestHandler {
 public:
  GatewayRequestHandler();
  ~GatewayRequestHandler();
  GatewayRequestHandler(const GatewayRequestHandler&) = delete;
  GatewayRequestHandler& operator=(const GatewayRequestHandler&) = delete;

  // How upstream calls are made from now on (tests add a trust anchor or shorten limits).
  void set_upstream_client_options(UpstreamClientOptions options);
  UpstreamClientOptions upstream_client_options() const;

  // Answers the request exactly once. Returns false when the answer was broken off (the
  // agent went away or the upstream failed mid-body): the connection must then be closed.
  bool handle(GatewayRequest request, ResponseWriter& writer);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace palimar::gateway
