#pragma once
// Opening a TCP port of this machine to the private address ranges, through whichever
// firewall service is active, with the change made as one run of a fixed script behind
// the system's authorisation prompt (pkexec): one prompt for the whole change. The script
// is a constant text; the port reaches it as an argument, never inside it.

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace palimar::platform {

enum class FirewallKind { kNone, kFirewalld, kUfw, kNftables };

// The first service that systemd reports active: firewalld, ufw, then nftables.
FirewallKind active_firewall();
std::string firewall_name(FirewallKind kind);
// Whether the rule outlives a reboot: firewalld's permanent configuration and ufw's rules
// do; an nftables rule is in the running ruleset only.
bool firewall_rule_persists(FirewallKind kind);

// The shell script that replaces this program's earlier rule (found by its mark) with one
// allowing TCP to the port given as $1 from 10.0.0.0/8, 172.16.0.0/12 and 192.168.0.0/16.
std::string firewall_rule_script(FirewallKind kind);
// pkexec /bin/sh -c <script> sh <port>: the argument vector the change runs as.
std::vector<std::string> firewall_rule_command(FirewallKind kind, uint16_t port);

// Runs the command and waits for the user's answer to the prompt; the refusal of the
// prompt and the script's failure come back as errors.
Status run_elevated(const std::vector<std::string>& command);

}  // namespace palimar::platform
