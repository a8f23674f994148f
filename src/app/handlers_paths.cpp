#include "app/builtin_handlers.h"
#include "common/text.h"
#include "store/paths.h"

namespace palimar::app {

void register_path_handlers(HandlerRegistry& registry) {
  // The folder is named, not created: the log writer creates it before its first line.
  registry.add("logs_dir_path", [](const CommandContext&) {
    return common::lossy_utf8(store::logs_dir_path().string());
  });
}

}  // namespace palimar::app
