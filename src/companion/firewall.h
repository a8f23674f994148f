#pragma once
// Letting phones on the local network reach the companion port through the firewall: one
// authorised change that replaces the rule an earlier call made. It waits for the user to
// answer the prompt, so it must not run on a lane other commands share.

#include "common/result.h"

namespace palimar::companion {

class Companion;

// The port the rule is for: the running server's, else the configured one.
uint16_t firewall_port(const Companion& companion);
Result<std::string> open_companion_firewall(const Companion& companion);

}  // namespace palimar::companion
