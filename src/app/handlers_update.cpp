// The self-update and the developer-artifact cleanup.
#include <exception>

#include "app/builtin_handlers.h"
#include "app/dev_cleanup.h"
#include "app/update_check.h"
#include "app/update_handover.h"
#include "app/update_install.h"
#include "app/update_state.h"
#include "platform/executable_path.h"

namespace palimar::app {

void register_update_handlers(HandlerRegistry& r, Updater& updater) {
  using Ctx = const CommandContext&;
  // What the last hand-over left is reported once, at start.
  report_last_update_outcome();
  r.add("check_app_update", [&updater](Ctx) -> Result<OrderedJson> {
    try {
      auto info = check_app_update(updater.state, updater.sources);
      PALIMAR_TRY(info);
      return info->to_json();
    } catch (const std::exception& e) {
      return make_error(std::string("检查更新失败：") + e.what());
    }
  });
  r.add("install_app_update",
        [&updater](Ctx ctx, std::string url, std::string sha256) -> Result<std::string> {
          try {
            return install_app_update(updater.state, url, sha256, updater.sources, ctx.stop);
          } catch (const std::exception& e) {
            return make_error(std::string("安装更新失败：") + e.what());
          }
        });
  r.add("cleanup_dev_artifacts",
        [](Ctx) { return cleanup_dev_artifacts(platform::executable_path()); });
}

}  // namespace palimar::app
