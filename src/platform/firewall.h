#pragma once
// Opening a TCP port of this machine to the private address ranges, through whichever
// firewall service is active, with the change made by the system's authorisation prompt
// (pkexec). Every command is a fixed argument vector; the port is a number.

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace palimar::platform {

enum class FirewallKind { kNone, kFirewalld, kUfw, kNftables };

// The first service that systemd reports active: firewalld, ufw, then nftables.
FirewallKind active_firewall();
std::string firewall_name(FirewallKind kind);

// The commands (without pkexec) that allow TCP to `port` from 10.0.0.0/8, 172.16.0.0/12
// and 192.168.0.0/16.
std::vector<std::vector<std::string>> firewall_allow_commands(FirewallKind kind, uint16_t port);

// Runs each command through pkexec, waiting for the user's answer to the prompt.
Status run_elevated(const std::vector<std::vector<std::string>>& commands);

}  // namespace palimar::platform
