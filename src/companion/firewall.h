#pragma once
// Letting phones on the local network reach the companion port through the firewall.

#include "common/result.h"

namespace palimar::companion {

// The port the rule is for: the running server's, else the configured one.
uint16_t firewall_port();
Result<std::string> open_companion_firewall();

}  // namespace palimar::companion
