#pragma once
// Everything one request to the gateway meets between its arrival and the end of its
// answer: the health and report endpoints, the "/p/<project>" and "/u/<upstream>"
// prefixes, the choice of upstream, the forwarding, the live relay of the answer and the
// hand-over of a bounded copy to the call recorder.

#include <cstdint>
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

// How upstream calls are made; process-wide, set by the program (and by tests).
void set_upstream_client_options(UpstreamClientOptions options);
UpstreamClientOptions upstream_client_options();

// Answers the request exactly once. Returns false when the answer was broken off (the
// agent went away or the upstream failed mid-body): the connection must then be closed.
bool handle_gateway_request(GatewayRequest request, ResponseWriter& writer);

}  // namespace palimar::gateway
