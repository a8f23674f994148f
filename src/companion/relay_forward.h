#pragma once
// One message of the public relay: a phone's request wrapped as JSON, replayed to the
// companion server on 127.0.0.1, its answer wrapped back. Signatures and encrypted
// bodies pass through untouched; the companion server checks them.

#include <optional>
#include <string>
#include <string_view>

namespace palimar::companion {

class CompanionServer;

// The answer text, or none for a message that is not a request (no id, no path).
std::optional<std::string> handle_relay_frame(const CompanionServer& server, std::string_view text);

}  // namespace palimar::companion
