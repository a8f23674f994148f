#include "app/neighbour_services.h"

#include <mutex>

#include "app/dispatcher.h"
#include "store/paths.h"

namespace palimar::app {

NeighbourServices::NeighbourServices() {
  push_to_remote = [](const store::Project&) -> Result<std::string> {
    return make_error(not_ready_text("push_project"));
  };
  import_attachment_files = [](const std::vector<std::string>&) -> Result<OrderedJson> {
    return make_error(not_ready_text("import_attachments"));
  };
  todo_inbox_path = [](const std::string& name) {
    return (store::inbox_dir() / (store::sanitize_file_name(name) + ".todos.md")).string();
  };
}

namespace {
struct Installed {
  std::mutex mutex;
  std::shared_ptr<const NeighbourServices> services = std::make_shared<const NeighbourServices>();
};
Installed& installed() {
  static Installed i;
  return i;
}
}  // namespace

std::shared_ptr<const NeighbourServices> neighbour_services() {
  std::lock_guard lock(installed().mutex);
  return installed().services;
}

void set_neighbour_services(NeighbourServices services) {
  auto fresh = std::make_shared<const NeighbourServices>(std::move(services));
  std::lock_guard lock(installed().mutex);
  installed().services = std::move(fresh);
}

}  // namespace palimar::app
