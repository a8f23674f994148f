#pragma once
// The public relay's settings and state: the room address in config.json, its WebSocket
// address, and the connection wanted, numbered by a generation counter. This build has no
// built-in relay base (a build option sets one) and no relay client yet: a start records
// the room and says that the connection is not available.

#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace palimar::companion {

// The built-in base: empty unless the build sets PALIMAR_PUBLIC_RELAY_BASE.
std::string default_public_relay_base();

Result<std::string> ensure_remote_relay_url(std::string_view base);
// The WebSocket address of a room address: "/socket" appended, the scheme mapped.
std::string relay_socket_url(std::string_view room_url);
Status start_remote_relay(std::string_view room_url);
void stop_remote_relay();
OrderedJson current_remote_relay_status();
Result<OrderedJson> remote_relay_restart();
void run_remote_relay_startup();

}  // namespace palimar::companion
