#pragma once
// The gateway's commands as the dispatcher calls them, and the two members of the
// dashboard snapshot that come from the gateway. Answers are camelCase objects with
// their keys in field order.

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace palimar::gateway {

class GatewayService;

// Any window.
Result<OrderedJson> gateway_status_command(const GatewayService& gateway);
Result<OrderedJson> gateway_restart_command(GatewayService& gateway);
Result<OrderedJson> gateway_hijack_status_command();
// Main window only (the dispatcher refuses other windows). `port` absent means the
// configured gateway port; the settings are pointed at the port actually served.
Result<OrderedJson> gateway_hijack_enable_command(GatewayService& gateway,
                                                  std::optional<uint16_t> port);
Result<OrderedJson> gateway_hijack_disable_command();

// Snapshot `gatewayHijack`: the takeover summary.
OrderedJson gateway_hijack_snapshot();
// Snapshot `gatewayCalls`: the 30 calls with the greatest timestamp text, greatest first.
OrderedJson gateway_calls_snapshot();

// Program setup, after the data directory exists: the gateway start, then the takeover check.
void run_gateway_startup(GatewayService& gateway);

}  // namespace palimar::gateway
