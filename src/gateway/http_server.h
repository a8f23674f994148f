#pragma once
// The gateway serves on the program's embedded server (net/http_server.h) with its
// own request handler; these options carry that handler and the gateway's limits.

#include <memory>

#include "net/http_server.h"

namespace palimar::gateway {

class GatewayRequestHandler;

// Each set of options made carries a handler of its own; copies share it.
struct HttpServerOptions : net::HttpServerOptions {
  HttpServerOptions();
  std::shared_ptr<GatewayRequestHandler> gateway;
};

using HttpServer = net::HttpServer;

}  // namespace palimar::gateway
