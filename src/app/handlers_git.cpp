// Commands of git, its guards and the guarded push.
#include <algorithm>

#include "app/builtin_handlers.h"
#include "git/claude_guard.h"
#include "git/commits.h"
#include "git/github_commands.h"
#include "git/github_connection.h"
#include "git/guard_hooks.h"
#include "git/guarded_push.h"
#include "git/repo_status.h"
#include "git/secret_scan.h"
#include "platform/executable_path.h"
#include "store/container.h"
#include "store/permissions.h"
#include "store/project.h"

namespace palimar::app {
namespace {

constexpr const char* kContainerRefusal =
    "这是容器目录，记账/注入/导入已暂停。请在项目页选择「仍然保留」或移除后登记具体子项目。";

Result<store::Project> project_for(const std::string& id) {
  auto project = store::find_project(id);
  if (!project) return make_error("项目不存在");
  return *project;
}

Result<store::Project> non_container_project(const std::string& id) {
  auto project = project_for(id);
  if (project && store::is_container(*project)) return make_error(kContainerRefusal);
  return project;
}

}  // namespace

void register_git_handlers(HandlerRegistry& r, const git::GithubEndpoint& github) {
  using Ctx = const CommandContext&;
  r.add("run_secret_scan", [](Ctx, std::string project_id) -> Result<OrderedJson> {
    auto project = non_container_project(project_id);
    PALIMAR_TRY(project);
    if (!git::is_git_repo(project->path)) return make_error("该项目不是 Git 仓库");
    return git::scan_report_to_json(git::scan_project_changes(project->path, project->name));
  });

  r.add("install_guard", [](Ctx, std::string project_id) -> Result<OrderedJson> {
    auto project = non_container_project(project_id);
    PALIMAR_TRY(project);
    project->guard_disabled = false;  // an explicit request installs anyway
    auto state = git::install_git_guard(*project);
    PALIMAR_TRY(state);
    PALIMAR_TRY(store::set_project_guard_disabled(project_id, false));
    return git::guard_state_to_json(*state);
  });
  r.add("uninstall_guard", [](Ctx, std::string project_id) -> Result<OrderedJson> {
    auto project = project_for(project_id);
    PALIMAR_TRY(project);
    auto state = git::uninstall_git_guard(*project);
    PALIMAR_TRY(state);
    PALIMAR_TRY(store::set_project_guard_disabled(project_id, true));
    state->message += "（重启后不会再自动安装）";
    return git::guard_state_to_json(*state);
  });
  r.add("get_guard_state", [](Ctx, std::string project_id) -> Result<OrderedJson> {
    auto project = project_for(project_id);
    PALIMAR_TRY(project);
    return git::guard_state_to_json(git::git_guard_state(*project));
  });

  r.add("push_project", [](Ctx, std::string project_id) -> Result<OrderedJson> {
    PALIMAR_TRY(store::require_permission(store::Capability::kGit));
    auto project = non_container_project(project_id);
    PALIMAR_TRY(project);
    auto outcome = git::push_to_remote(*project);
    PALIMAR_TRY(outcome);
    return git::commit_outcome_to_json(*outcome);
  });

  r.add("install_claude_guard", [](Ctx) -> Result<OrderedJson> {
    const auto dir = platform::executable_dir();
    if (!dir) return make_error("无法确定 Palimar 程序所在目录");
    auto result = git::install_claude_guard(*dir / "palimar-guard");
    PALIMAR_TRY(result);
    return git::claude_guard_result_to_json(*result);
  });

  r.add("get_commits", [](Ctx, std::string project_id, uint64_t limit) -> Result<OrderedJson> {
    auto project = project_for(project_id);
    PALIMAR_TRY(project);
    OrderedJson list = OrderedJson::array();
    if (!git::is_git_repo(project->path)) return list;
    for (const auto& c : git::list_commits(project->path, std::clamp<uint64_t>(limit, 1, 100)))
      list.push_back(git::commit_info_to_json(c));
    return list;
  });
  r.add("import_git_history",
        [](Ctx, std::string project_id, std::optional<uint64_t> limit) -> Result<uint64_t> {
          auto project = non_container_project(project_id);
          PALIMAR_TRY(project);
          if (!git::is_git_repo(project->path)) return make_error("该项目不是 Git 仓库。");
          return git::import_commits(*project, std::clamp<uint64_t>(limit.value_or(100), 1, 500));
        });

  // GitHub: every one of these may start gh, reach the keyring or the network, so the
  // table runs them off the window's thread.
  r.add("github_config", [](Ctx) -> Result<OrderedJson> { return git::github_status(); });
  r.add("github_save",
        [](Ctx, std::optional<std::string> token, std::optional<std::string> sync_repo)
            -> Result<OrderedJson> { return git::github_save(token, sync_repo); });
  r.add("github_use_gh", [](Ctx) -> Result<OrderedJson> { return git::github_use_gh(); });
  r.add("github_test", [github](Ctx) -> Result<std::string> { return git::github_test(github); });
  r.add("github_check_update", [github](Ctx) -> Result<std::string> {
    return git::github_check_update(PALIMAR_VERSION, github);
  });
  r.add("github_repo", [github](Ctx, std::string project_id) -> Result<OrderedJson> {
    auto project = project_for(project_id);
    PALIMAR_TRY(project);
    return git::github_repo_view(git::repo_status(project->path).remote_url, github);
  });
  r.add("github_inspect_sync_repo", [github](Ctx, std::string repo) -> Result<OrderedJson> {
    return git::github_inspect_sync_repo(repo, github);
  });
  r.add("github_sync", [github](Ctx) -> Result<std::string> { return git::github_sync(github); });
  r.add("github_pull", [github](Ctx) -> Result<uint64_t> { return git::github_pull(github); });
}

}  // namespace palimar::app
