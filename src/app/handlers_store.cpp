// Commands of the data directory's records: projects, briefs, backups, permissions.
#include "app/builtin_handlers.h"
#include "store/backups.h"
#include "store/permissions.h"
#include "store/project_brief.h"
#include "store/project_registry.h"
#include "store/project_removal.h"

namespace palimar::app {

void register_store_handlers(HandlerRegistry& r, std::shared_ptr<const Subsystems> services) {
  using Ctx = const CommandContext&;
  const std::shared_ptr<const store::ProjectHooks> hooks = services->project_hooks();
  r.add("add_project", [hooks](Ctx, std::string path) { return store::add_project(*hooks, path); });
  r.add("remove_project",
        [hooks](Ctx, std::string id) { return store::remove_project(*hooks, id); });
  r.add("set_container_policy",
        [](Ctx, std::string id, bool allow) { return store::set_container_policy(id, allow); });
  r.add("set_project_executor", [](Ctx, std::string id, std::optional<std::string> agent) {
    return store::set_project_executor(
        id, agent ? std::optional<std::string_view>(*agent) : std::nullopt);
  });
  r.add("update_project_label", [](Ctx, std::string id, std::string alias, std::string note) {
    return store::update_project_label(id, alias, note);
  });
  r.add("trash_project", [hooks](Ctx, std::string id, bool delete_files) {
    return store::trash_project(*hooks, id, delete_files);
  });
  r.add("get_project_brief", [](Ctx, std::string id) { return store::get_project_brief(id); });
  r.add("save_project_brief", [](Ctx, std::string id, std::string content) {
    return store::save_project_brief(id, content);
  });
  r.add("append_project_brief", [](Ctx, std::string id, std::string content) {
    return store::append_project_brief(id, content);
  });
  r.add("list_history",
        [](Ctx, std::optional<uint64_t> limit) { return store::list_history(limit); });
  r.add("restore_history", [](Ctx, std::string name) { return store::restore_history(name); });
  r.add("cleanup_backups", [](Ctx, uint64_t keep) { return store::cleanup_backups(keep); });
  r.add("get_permissions", [](Ctx) { return store::get_permissions(); });
  r.add("set_permission", [](Ctx, std::string capability, bool allowed) {
    return store::set_permission(capability, allowed);
  });
}

}  // namespace palimar::app
