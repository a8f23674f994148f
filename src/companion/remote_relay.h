#pragma once
// The public relay's settings and state: the room address in config.json, its WebSocket
// address, and the connection wanted, numbered by a generation counter. This build has no
// built-in relay base (a build option sets one), so nothing dials out until the user
// names a relay.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "companion/relay_client.h"

namespace palimar::companion {

// The built-in base: empty unless the build sets PALIMAR_PUBLIC_RELAY_BASE.
std::string default_public_relay_base();

Result<std::string> ensure_remote_relay_url(std::string_view base);
// The WebSocket address of a room address: "/socket" appended, the scheme mapped.
std::string relay_socket_url(std::string_view room_url);
// Replaces the running connection (if any) by a new one on a thread of its own.
Status start_remote_relay(std::string_view room_url, const RelayClientOptions& options = {});
void stop_remote_relay();
// After a stop: true once every connection thread has ended (at quit, and for tests).
bool wait_for_remote_relay_threads(std::chrono::milliseconds limit);
OrderedJson current_remote_relay_status();
Result<OrderedJson> remote_relay_restart();
void run_remote_relay_startup();

// The state the connection thread shares.
uint64_t remote_relay_generation();
bool remote_relay_running();
// Writes the connected flag and the detail, each when given, only while `generation` is
// the current connection: a replaced thread never overwrites its successor's status.
bool publish_remote_relay_state(uint64_t generation, std::optional<bool> connected,
                                const std::optional<std::string>& detail);

}  // namespace palimar::companion
