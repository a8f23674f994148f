// The companion's commands in the dispatcher.
#include "app/builtin_handlers.h"
#include "companion/addresses.h"
#include "companion/companion.h"
#include "companion/firewall.h"
#include "companion/pairing.h"
#include "companion/relay_status.h"
#include "store/config.h"

namespace palimar::app {

void register_companion_handlers(HandlerRegistry& r, companion::Companion& c,
                                 std::shared_ptr<companion::CompanionDelegate> desktop) {
  using namespace companion;
  using Ctx = const CommandContext&;
  r.add("companion_status",
        [&c](Ctx) -> Result<OrderedJson> { return companion_status_command(c); });
  r.add("companion_restart", [&c, desktop](Ctx) { return companion_restart_command(c, desktop); });
  r.add("companion_devices",
        [&c](Ctx) -> Result<OrderedJson> { return companion_devices_command(c); });
  r.add("companion_pair_device",
        [&c](Ctx, std::optional<std::string> name, std::optional<std::vector<std::string>> scopes,
             std::optional<std::string> mode) {
          return companion_pair_device_command(c, name, scopes, mode);
        });
  r.add("companion_revoke_device", [&c](Ctx, std::string id) -> Result<OrderedJson> {
    PALIMAR_TRY(revoke_device(c, id));
    return OrderedJson(nullptr);
  });
  r.add("companion_rotate_device", [&c](Ctx, std::string id, std::optional<std::string> mode) {
    return companion_rotate_device_command(c, id, mode);
  });
  r.add("relay_status", [&c](Ctx) -> Result<OrderedJson> { return relay_status_now(c); });
  r.add("relay_restart", [&c](Ctx) { return relay_restart_command(c); });
  r.add("official_relay_available",
        [](Ctx) -> Result<OrderedJson> { return OrderedJson(official_relay_available()); });
  r.add("official_relay_enable", [](Ctx) { return official_relay_enable(); });
  r.add("official_relay_disable", [&c](Ctx) { return official_relay_disable(c); });
  r.add("remote_relay_status",
        [&c](Ctx) -> Result<OrderedJson> { return c.remote_relay().status(); });
  r.add("remote_relay_restart", [&c](Ctx) { return c.remote_relay().restart(); });
  r.add("open_companion_firewall", [&c](Ctx) -> Result<OrderedJson> {
    auto answer = open_companion_firewall(c);
    PALIMAR_TRY(answer);
    return OrderedJson(*answer);
  });
}

void run_companion_startup(companion::Companion& c,
                           std::shared_ptr<companion::CompanionDelegate> desktop) {
  const store::Config config = store::load_config();
  // A port that cannot be bound loses the companion only; the status command shows it.
  (void)c.server().start(config.companion_port, config.companion_lan, std::move(desktop));
}

}  // namespace palimar::app
