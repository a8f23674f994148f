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

namespace palimar::gateway {

struct GatewayRequest {
  std::string method;
  std::string target;  // path and optional query
  HeaderList headers;  // arrival order
  std::string body;
};

// Where the handler writes its answer. Each call answers false when the agent can no
// longer be reached; the handler then stops relaying.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // The status line and the one content-type header; `length` when the body size is
  // known, none for a body that is sent while it is read (chunked).
  virtual bool start(uint16_t status, std::string_view content_type,
                     std::optional<size_t> length) = 0;
  virtual bool write(std::string_view bytes) = 0;
  // Ends the body. False when the end could not be written.
  virtual bool finish() = 0;
  // The last piece and the end of the body at once.
  virtual bool write_last(std::string_view bytes) { return write(bytes) && finish(); }
  // False once the agent is known to have gone away (its side of the connection closed),
  // even when the bytes written so far were accepted by the system.
  virtual bool still_connected() { return true; }
};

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
