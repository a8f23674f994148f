#include "app/neighbour_services.h"

#include "app/dispatcher.h"
#include "common/clock.h"
#include "common/time.h"
#include "gateway/commands.h"
#include "gateway/hijack_state.h"
#include "git/guard_hooks.h"
#include "git/guarded_push.h"
#include "store/paths.h"

namespace palimar::app {

NeighbourServices::NeighbourServices() {
  load_llm_calls = [] { return gateway::gateway_calls_snapshot(); };
  hijack_status = [] { return gateway::hijack_status_json(gateway::hijack_status()); };
  git_guard_state = [](const store::Project& p) { return git::git_guard_state(p); };
  push_to_remote = [](const store::Project& p) -> Result<std::string> {
    auto outcome = git::push_to_remote(p);
    if (!outcome) return make_error(outcome.error());
    return outcome->message;
  };
  import_attachment_files = [](const std::vector<std::string>&) -> Result<OrderedJson> {
    return make_error(not_ready_text("import_attachments"));
  };
}

}  // namespace palimar::app
