#pragma once
// The gateway serves on the program's embedded server (net/http_server.h) with its
// own request handler; these options carry that handler and the gateway's limits.

#include "net/http_server.h"

namespace palimar::gateway {

struct HttpServerOptions : net::HttpServerOptions {
  HttpServerOptions();
};

using HttpServer = net::HttpServer;

}  // namespace palimar::gateway
