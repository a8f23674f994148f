// The companion's commands in the dispatcher.
#include "app/builtin_handlers.h"
#include "companion/addresses.h"
#include "companion/firewall.h"
#include "companion/pairing.h"
#include "companion/relay_status.h"
#include "companion/remote_relay.h"
#include "companion/server.h"
#include "companion/ssh_tunnel.h"
#include "store/config.h"

namespace palimar::app {

void register_companion_handlers(HandlerRegistry& r,
                                 std::shared_ptr<companion::CompanionDelegate> desktop) {
  using namespace companion;
  using Ctx = const CommandContext&;
  r.add("companion_status", [](Ctx) -> Result<OrderedJson> { return companion_status_command(); });
  r.add("companion_restart", [desktop](Ctx) { return companion_restart_command(desktop); });
  r.add("companion_devices",
        [](Ctx) -> Result<OrderedJson> { return companion_devices_command(); });
  r.add("companion_pair_device",
        [](Ctx, std::optional<std::string> name, std::optional<std::vector<std::string>> scopes,
           std::optional<std::string> mode) {
          return companion_pair_device_command(name, scopes, mode);
        });
  r.add("companion_revoke_device", [](Ctx, std::string id) -> Result<OrderedJson> {
    if (Status revoked = revoke_device(id); !revoked) return make_error(revoked.error());
    return OrderedJson(nullptr);
  });
  r.add("companion_rotate_device", [](Ctx, std::string id, std::optional<std::string> mode) {
    return companion_rotate_device_command(id, mode);
  });
  r.add("relay_status", [](Ctx) -> Result<OrderedJson> { return relay_status_now(); });
  r.add("relay_restart", [](Ctx) { return relay_restart_command(); });
  r.add("official_relay_available",
        [](Ctx) -> Result<OrderedJson> { return OrderedJson(official_relay_available()); });
  r.add("official_relay_enable", [](Ctx) { return official_relay_enable(); });
  r.add("official_relay_disable", [](Ctx) { return official_relay_disable(); });
  r.add("remote_relay_status",
        [](Ctx) -> Result<OrderedJson> { return current_remote_relay_status(); });
  r.add("remote_relay_restart", [](Ctx) { return remote_relay_restart(); });
  r.add("open_companion_firewall", [](Ctx) -> Result<OrderedJson> {
    auto answer = open_companion_firewall();
    if (!answer) return make_error(answer.error());
    return OrderedJson(*answer);
  });
}

void run_companion_startup(std::shared_ptr<companion::CompanionDelegate> desktop) {
  const store::Config config = store::load_config();
  // A port that cannot be bound loses the companion only; the status command shows it.
  (void)companion::start_companion_server(config.companion_port, config.companion_lan,
                                          std::move(desktop));
}

}  // namespace palimar::app
