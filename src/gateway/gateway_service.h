#pragma once
// The gateway as a service: whether it serves and on which port, starting, restarting
// and stopping the server, the report token file and the status with today's counters.
//
// `GatewayService` holds all of that state; an application object owns one and hands it
// to the gateway's commands. The free functions below act on the process's default
// service, for callers that have no such object.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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
OrderedJson gateway_status_json(const GatewayStatus& status);

// The ports a start tries, in order: the port and the next three, up to 65535, without
// the phone server's port and without ports below 1024 other than the one given; for 0,
// only 0 (any free port).
std::vector<uint16_t> gateway_port_candidates(uint16_t port, uint16_t companion_port);

class GatewayService {
 public:
  GatewayService();
  // Stops the server; requests being served finish on their own.
  ~GatewayService();
  GatewayService(const GatewayService&) = delete;
  GatewayService& operator=(const GatewayService&) = delete;

  // Options for servers started from now on (tests shorten the idle time-out).
  void set_server_options(HttpServerOptions options);

  // Serves on 127.0.0.1 at `port` or one of the next three ports up to 65535, skipping
  // the phone server's port; answers the port served. Answers the current port at once
  // while running. Every start writes gateway.token (mode 0600) with the report token,
  // and a start whose token cannot be written does not serve. Errors read
  // "启动网关失败：" and the reason.
  Result<uint16_t> start(uint16_t port);

  // Brings up a new server on the configured port when the gateway is wanted and only
  // then stops the running one (a listener on a port of the range is carried over, so
  // the port stays); when it is not wanted, stops. A failed start leaves the running
  // server serving and answers the error.
  Result<GatewayStatus> restart();

  // Stops the server (no-op when none runs).
  void stop();

  // True while a started server accepts; the port of the latest successful start (kept
  // after a stop, 0 before the first).
  bool running() const;
  uint16_t current_port() const;

  // Whether the gateway ought to serve: switched on in the settings, or needed because
  // the base-URL takeover pointed agents' settings at it.
  static bool wanted();

  GatewayStatus status() const;

  // The program's start-up step: starts the gateway when it is wanted; a failure only
  // shows in the status.
  void start_at_startup();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

bool gateway_wanted();

}  // namespace palimar::gateway
