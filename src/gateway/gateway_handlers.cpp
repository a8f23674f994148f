// The gateway's commands in the dispatcher.
#include "gateway/gateway_handlers.h"
#include "app/command_registry.h"
#include "gateway/commands.h"

namespace palimar::gateway {

void register_gateway_handlers(app::HandlerRegistry& r) {
  using Ctx = const app::CommandContext&;
  r.add("gateway_status", [](Ctx) { return gateway_status_command(); });
  r.add("gateway_restart", [](Ctx) { return gateway_restart_command(); });
  r.add("gateway_hijack_status", [](Ctx) { return gateway_hijack_status_command(); });
  r.add("gateway_hijack_enable", [](Ctx c, std::optional<uint16_t> port) {
    return gateway_hijack_enable_command(port, c.window.value_or(""));
  });
  r.add("gateway_hijack_disable",
        [](Ctx c) { return gateway_hijack_disable_command(c.window.value_or("")); });
}

}  // namespace palimar::gateway
