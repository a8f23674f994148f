#include "gateway/http_server.h"

#include "gateway/request_handler.h"

namespace palimar::gateway {
namespace {

class GatewayHandler final : public net::HttpHandler {
 public:
  bool handle(net::IncomingRequest& request, net::HttpBodyReader*,
              net::HttpResponseWriter& writer) override {
    return handle_gateway_request(std::move(request), writer);
  }
};

}  // namespace

HttpServerOptions::HttpServerOptions() {
  static const auto handler = std::make_shared<GatewayHandler>();
  this->handler = handler;
}

}  // namespace palimar::gateway
