#pragma once
// The desktop's end of the public relay: one WebSocket connection (plain, or TLS with the
// system's roots and the CA a build carries) to the room, over which the phone's requests
// arrive as messages. Each is answered through the local companion server on a worker of
// its own, so a slow request holds back no other; answers carry the request's id and go
// out in the order they finish. The thread reconnects with a growing pause and reports
// through the relay state of remote_relay.h, and only while it is the current connection.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace palimar::companion {

struct RelayClientOptions {
  // The CA certificate carried as a trust anchor beside the system's roots: base64 of its
  // PEM text. None: the one this build carries (empty unless the build sets one).
  std::optional<std::string> carried_ca_base64;
  // One step of the pauses between attempts; a stop is noticed within one step.
  std::chrono::milliseconds step{1000};
  std::chrono::milliseconds connect_timeout{10000};
  // The opening handshakes (TLS and WebSocket) must finish within this.
  std::chrono::milliseconds handshake_timeout{30000};
  // With nothing heard for this long the connection counts as dead; a ping goes out at
  // half of it.
  std::chrono::milliseconds idle_timeout{60000};
  // Requests answered at once; further messages wait unread until one is done.
  size_t max_in_flight = 8;
  // What answers one message (the companion's forward, set by the relay that starts the
  // connection); none leaves every message unanswered.
  std::function<std::optional<std::string>(std::string_view text)> handle_frame;
  // Every status text the current connection writes, as it writes it (for tests).
  std::function<void(const std::string& detail)> observe_detail;
};

// An open connection to the relay, ready for the read loop.
class RelayConnection {
 public:
  virtual ~RelayConnection() = default;
  // Serves messages until the connection fails or closes, or `keep_going` answers false
  // (asked at every step).
  virtual void serve(const RelayClientOptions& options,
                     const std::function<bool()>& keep_going) = 0;
};

// The address's connection, or the reason it could not be made.
Result<std::unique_ptr<RelayConnection>> connect_remote_relay(
    std::string_view url, const RelayClientOptions& options = {});

// Where a plain connection's redirect (its Location header) leads: an address on the same
// host, as ws://host[:port]/target, or why it is refused.
Result<std::string> relay_redirect_url(std::string_view from_url, std::string_view location);

}  // namespace palimar::companion
