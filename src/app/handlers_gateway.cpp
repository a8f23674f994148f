// The gateway's commands in the dispatcher.
#include "app/builtin_handlers.h"
#include "gateway/commands.h"
#include "gateway/gateway_service.h"

namespace palimar::app {

void register_gateway_handlers(HandlerRegistry& r, gateway::GatewayService& service) {
  using namespace gateway;
  using Ctx = const CommandContext&;
  r.add("gateway_status", [&service](Ctx) { return gateway_status_command(service); });
  r.add("gateway_restart", [&service](Ctx) { return gateway_restart_command(service); });
  r.add("gateway_hijack_status", [](Ctx) { return gateway_hijack_status_command(); });
  r.add("gateway_hijack_enable", [&service](Ctx, std::optional<uint16_t> port) {
    return gateway_hijack_enable_command(service, port);
  });
  r.add("gateway_hijack_disable", [](Ctx) { return gateway_hijack_disable_command(); });
}

}  // namespace palimar::app
