#pragma once
// The gateway's process-wide state: whether it serves and on which port, starting,
// restarting, the report token file and the status with today's counters.

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "gateway/http_server.h"

namespace palimar::gateway {

struct GatewayStatus {
  bool running = false;
  uint16_t port = 0;
  std::string openai_base;
  std::string anthropic_base;
  std::string openai_upstream;
  std::string anthropic_upstream;
  uint64_t requests_today = 0;
  int64_t tokens_today = 0;
  uint64_t estimated_today = 0;
  std::string detail;
};

std::filesystem::path gateway_token_path();

// Options for servers started from now on (tests shorten the idle time-out).
void set_gateway_server_options(HttpServerOptions options);

// Serves on 127.0.0.1 at `port` or one of the next three ports, skipping the phone
// server's port; answers the port served. Answers the current port at once while running.
// Each start writes gateway.token (mode 0600) with the report token.
Result<uint16_t> start_gateway(uint16_t port);

// True while a started server accepts; the port of the latest successful start (kept
// after a stop, 0 before the first).
bool gateway_running();
uint16_t gateway_current_port();

// Whether the gateway ought to serve: switched on in the settings, or needed because
// the base-URL takeover pointed agents' settings at it.
bool gateway_wanted();

GatewayStatus gateway_status();
OrderedJson gateway_status_json(const GatewayStatus& status);

// Stops the server and, when the gateway is wanted, starts it again on the configured port.
Result<GatewayStatus> gateway_restart();

// The program's start-up step: starts the gateway when it is wanted; a failure only
// shows in the status.
void start_gateway_at_startup();

}  // namespace palimar::gateway
