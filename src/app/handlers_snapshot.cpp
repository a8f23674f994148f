#include "app/builtin_handlers.h"
#include "app/drop_paths.h"
#include "app/snapshot.h"

namespace palimar::app {

void register_snapshot_handlers(HandlerRegistry& registry,
                                std::shared_ptr<const Subsystems> services) {
  registry.add("get_snapshot",
               [services](const CommandContext&) { return get_snapshot(*services); });
  registry.add("drop_paths", [services](const CommandContext&, std::vector<std::string> paths) {
    return drop_paths(paths, *services);
  });
}

}  // namespace palimar::app
