#include "gateway/http_server.h"

#include "gateway/request_handler.h"

namespace palimar::gateway {
namespace {

class GatewayHandler final : public net::HttpHandler {
 public:
  explicit GatewayHandler(std::shared_ptr<GatewayRequestHandler> gateway)
      : gateway_(std::move(gateway)) {}
  bool handle(net::IncomingRequest& request, net::HttpBodyReader*,
              net::HttpResponseWriter& writer) override {
    return gateway_->handle(std::move(request), writer);
  }

 private:
  std::shared_ptr<GatewayRequestHandler> gateway_;
};

}  // namespace

HttpServerOptions::HttpServerOptions() : gateway(std::make_shared<GatewayRequestHandler>()) {
  this->handler = std::make_shared<GatewayHandler>(gateway);
}

}  // namespace palimar::gateway
