#include "app/builtin_handlers.h"
#include "app/drop_paths.h"
#include "app/snapshot.h"

namespace palimar::app {

void register_snapshot_handlers(HandlerRegistry& registry) {
  registry.add("get_snapshot", [](const CommandContext&) { return get_snapshot(); });
  registry.add("drop_paths", [](const CommandContext&, std::vector<std::string> paths) {
    return drop_paths(paths, *neighbour_services());
  });
}

}  // namespace palimar::app
