// Commands of agent detection and the agents' own session logs.
#include <algorithm>

#include "agents/agent_commands.h"
#include "agents/sessions_commands.h"
#include "app/builtin_handlers.h"
#include "app/list_or_empty.h"

namespace palimar::app {

// The parameters after the context follow the argument order of the command's row.
// get_session_messages takes three strings in a row, so swapping two would still compile but mix
// up their values.
void register_agent_handlers(HandlerRegistry& r) {
  using Ctx = const CommandContext&;
  r.add("rescan_agents", [](Ctx) {
    return list_or_empty("rescan_agents", [] {
      return agents::rescan_agents(agents::machine_agent_detection()).value();
    });
  });
  r.add("scan_agent_sessions", [](Ctx, std::optional<bool> fresh) {
    return list_or_empty("scan_agent_sessions", [&] {
      return agents::scan_agent_sessions(fresh.value_or(false)).value();
    });
  });
  r.add("get_session_messages", [](Ctx, std::string agent, std::string session, std::string source,
                                   std::optional<uint64_t> limit) {
    // No limit means 400, 0 becomes 1 and 5000 becomes 2000. Clamping before the cast keeps the
    // value within size_t.
    const uint64_t n = std::clamp<uint64_t>(limit.value_or(400), 1, 2000);
    return agents::session_messages(agent, session, source, static_cast<size_t>(n));
  });
}

}  // namespace palimar::app
