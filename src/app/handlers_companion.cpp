// The companion's commands in the dispatcher, and what its routes call of the desktop.
#include "agents/agent_commands.h"
#include "agents/agent_detection.h"
#include "agents/global_search.h"
#include "app/builtin_handlers.h"
#include "app/companion_operations.h"
#include "app/open_paths.h"
#include "app/snapshot.h"
#include "companion/addresses.h"
#include "companion/firewall.h"
#include "companion/pairing.h"
#include "companion/relay_status.h"
#include "companion/remote_relay.h"
#include "companion/server.h"
#include "companion/services.h"
#include "companion/ssh_tunnel.h"
#include "inject/persona_pools.h"
#include "inject/skill_commands.h"
#include "store/config.h"
#include "store/project.h"

namespace palimar::app {

void link_companion_services(std::shared_ptr<const NeighbourServices> services,
                             inject::ContractWriter& writer, chat::ChatState& chat,
                             AppHandle* app) {
  auto links = std::make_shared<companion::CompanionServices>();
  links->build_snapshot = [services]() -> Result<OrderedJson> { return build_snapshot(*services); };
  links->personas = [] {
    OrderedJson agents = OrderedJson::array();
    for (const auto& agent : agents::detect_agents()) {
      const OrderedJson full = agents::detected_agent_to_json(agent);
      OrderedJson small;
      for (const char* key : {"id", "name", "installed", "category"})
        if (full.contains(key)) small[key] = full[key];
      agents.push_back(std::move(small));
    }
    OrderedJson reply;
    reply["agents"] = std::move(agents);
    reply["pools"] = inject::pool_views_to_value(inject::list_pool_views());
    return reply;
  };
  links->skills = [] { return inject::skills_snapshot_value(); };
  links->open_path = [](const std::string& path) {
    std::vector<std::filesystem::path> projects;
    for (const auto& project : store::load_projects()) projects.emplace_back(project.path);
    return open_path(path, projects);
  };
  links->operation = [services, &writer, &chat, app, fallback = links->operation](
                         std::string_view name, const Json& body) -> Result<OrderedJson> {
    if (name != "search_workspace") {
      if (auto linked = companion_operation(app, chat, *services, writer, name, body))
        return std::move(*linked);
      return fallback(name, body);
    }
    const auto q = body.find("query");
    const std::string query = q != body.end() && q->is_string() ? q->get<std::string>() : "";
    const auto l = body.find("limit");
    const std::optional<uint64_t> limit = l != body.end() && l->is_number_unsigned()
                                              ? std::optional(l->get<uint64_t>())
                                              : std::nullopt;
    try {
      return OrderedJson(agents::search_hits_json(agents::search_workspace(
          query, agents::search_limit(limit), workspace_search_sources(services))));
    } catch (const std::exception&) {
      return OrderedJson::array();
    }
  };
  companion::set_companion_services(std::move(links));
}

void register_companion_handlers(HandlerRegistry& r,
                                 std::shared_ptr<const NeighbourServices> services,
                                 inject::ContractWriter& writer, chat::ChatState& chat,
                                 AppHandle* app) {
  using namespace companion;
  using Ctx = const CommandContext&;
  link_companion_services(std::move(services), writer, chat, app);
  r.add("companion_status", [](Ctx) -> Result<OrderedJson> { return companion_status_command(); });
  r.add("companion_restart", [](Ctx) { return companion_restart_command(); });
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

void run_companion_startup() {
  const store::Config config = store::load_config();
  // A port that cannot be bound loses the companion only; the status command shows it.
  (void)companion::start_companion_server(config.companion_port, config.companion_lan);
}

}  // namespace palimar::app
