#include "store/project_removal.h"

#include <algorithm>
#include <filesystem>
#include <functional>

#include "common/text.h"
#include "store/ledger.h"
#include "store/paths.h"
#include "store/permissions.h"
#include "store/project.h"
#include "store/project_hooks.h"
#include "store/project_registry.h"

namespace palimar::store {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRootOrHome = "拒绝删除磁盘根目录或用户主目录";
constexpr std::string_view kOwnFolder = "拒绝删除正在运行的 Palimar 自身目录";

std::string comparison_form(std::string_view text) {
  std::string s(text);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

bool is_same_or_above(const std::string& dir, const std::string& inner) {
  return dir == inner || inner.starts_with(dir + "/");
}

// Everything that can refuse the removal of the directory, checked on both the text as
// registered and its resolved form, so a link cannot hide the home folder.
Status check_trashable(const std::string& path, const ProjectHooks& hooks) {
  switch (guarded_folder(path)) {
    case GuardedFolder::kDataDir:
      return make_error(std::string(kOwnFolder));
    case GuardedFolder::kHomeOrAbove:
      return make_error(std::string(kRootOrHome));
    case GuardedFolder::kNone:
      break;
  }
  const std::string home = common::lossy_utf8(home_dir().string());
  std::vector<std::string> forms = {comparison_form(path)};
  const std::string resolved = comparison_form(normalize_project_dir(path));
  if (resolved != forms.front()) forms.push_back(resolved);
  const std::string homes[] = {comparison_form(home), comparison_form(normalize_project_dir(home))};
  for (const std::string& t : forms) {
    if (t.empty()) return make_error(std::string(kRootOrHome));
    for (const std::string& h : homes) {
      if (t == h) return make_error(std::string(kRootOrHome));
    }
  }
  if (std::optional<fs::path> exe = hooks.executable_dir()) {
    const std::string e = comparison_form(common::lossy_utf8(exe->string()));
    const std::string e_resolved = comparison_form(normalize_project_dir(e));
    for (const std::string& t : forms) {
      if (is_same_or_above(t, e) || is_same_or_above(t, e_resolved))
        return make_error(std::string(kOwnFolder));
    }
  }
  return {};
}

Result<uint64_t> purge_entries(std::string_view project_name,
                               std::function<Status()> before_commit) {
  uint64_t dropped = 0;
  const std::string name(project_name);
  RewriteOptions options;
  // Milliseconds, so that two purges in one second keep both backups.
  options.stamp_format = common::kStampMillis;
  options.purge_mode = true;
  options.pass_line_object = false;
  options.before_commit = std::move(before_commit);
  Result<bool> changed = rewrite_ledger(
      [&](const LedgerEntry& entry, const Json&) {
        LineDecision d;
        if (entry.project == name) {
          d.action = LineAction::kDrop;
          ++dropped;
        }
        return d;
      },
      options);
  PALIMAR_TRY(changed);
  return *changed ? dropped : 0;
}

}  // namespace

Result<uint64_t> purge_project_entries(std::string_view project_name) {
  return purge_entries(project_name, nullptr);
}

Result<std::string> trash_project(const ProjectHooks& hooks, std::string_view id,
                                  bool delete_files) {
  std::optional<Project> found = find_project(id);
  if (!found) return make_error("项目不存在");
  Status allowed = require_permission(Capability::kManage);
  PALIMAR_TRY(allowed);
  const Project project = std::move(*found);

  const std::string path(common::trim(project.path));
  std::error_code ec;
  const bool dir_exists = fs::is_directory(fs::path(path), ec);
  if (delete_files && dir_exists) {
    Status trashable = check_trashable(path, hooks);
    PALIMAR_TRY(trashable);
  }

  hooks.strip_project_contracts(project);

  // The registration goes, and the folder goes to the trash, only together with the
  // project's ledger history: they run just before the purged ledger replaces the old
  // one, so a purge that cannot be written leaves both in place, and a registration
  // that cannot be removed or a folder that cannot be trashed leaves the ledger whole.
  // The registration is put back where it was, should a later step fail; only this
  // record is touched, so projects other writers changed meanwhile keep their changes.
  std::optional<size_t> removed_at;
  bool committed = false;
  auto put_back = [&] {
    if (!removed_at) return;
    (void)update_projects([&](std::vector<Project>& list) -> Status {
      for (const Project& p : list) {
        if (p.id == project.id) return {};
      }
      list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(*removed_at, list.size())),
                  project);
      return {};
    });
    removed_at.reset();
  };
  auto remove_and_trash = [&]() -> Status {
    Status removed = update_projects([&](std::vector<Project>& list) -> Status {
      for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].id == project.id && !removed_at) removed_at = i;
      }
      std::erase_if(list, [&](const Project& p) { return p.id == project.id; });
      return {};
    });
    if (!removed) {
      removed_at.reset();
      return removed;
    }
    if (delete_files && dir_exists) {
      Status trashed = hooks.move_to_trash(fs::path(path));
      if (!trashed) {
        put_back();
        return make_error("移入回收站失败：" + trashed.error());
      }
    }
    committed = true;
    return {};
  };
  Result<uint64_t> count = purge_entries(project.name, remove_and_trash);
  if (!count) {
    // The purge failed after its registration step had run: put the registration back.
    if (committed) put_back();
    return count.failure();
  }
  // Nothing to purge: the ledger was not rewritten and the step has not run yet.
  if (!committed) {
    PALIMAR_TRY(remove_and_trash());
  }

  const std::string n = std::to_string(*count);
  if (delete_files && !dir_exists) {
    return "项目目录已不存在；已移除登记，并删除 " + n + " 条账本记录（账本已备份）。";
  }
  if (delete_files) {
    return "已把「" + project.name + "」的目录移入回收站；账本历史先备份、再删除 " + n +
           " 条。文件可从回收站还原。";
  }
  return "已移除项目登记，并删除 " + n + " 条账本记录（账本已备份）。磁盘文件未改动。";
}

}  // namespace palimar::store
