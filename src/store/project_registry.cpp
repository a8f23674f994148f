#include "store/project_registry.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <unordered_set>

#include "common/clock.h"
#include "common/path_within.h"
#include "common/text.h"
#include "common/time.h"
#include "platform/known_folders.h"
#include "store/container.h"
#include "store/paths.h"
#include "store/permissions.h"
#include "store/project_hooks.h"

namespace palimar::store {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSystemFolder =
    "这是系统目录或用户根目录，不能作为单个项目登记。请选择具体的代码/文档项目目录。";

std::string strip_trailing_separators(std::string_view text) {
  std::string s(text);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// This file system tells names apart by exact bytes, so two spellings are the same
// directory only when their canonical texts are equal.
bool same_dir(std::string_view a, std::string_view b) {
  return strip_trailing_separators(a) == strip_trailing_separators(b);
}

bool is_at_or_below(std::string_view dir, std::string_view root) {
  return same_dir(dir, root) || path_contains(root, dir);
}

// The folders of the operating system and of installed programs, and the per-user
// application-data folders: none of them is one project.
bool is_system_folder(const std::string& norm, const std::string& home) {
  if (same_dir(norm, home) || same_dir(norm, normalize_project_dir(home))) return true;
  const fs::path p(norm);
  if (!p.has_relative_path()) return true;  // the root
  static constexpr const char* kSystemTrees[] = {"/bin",   "/boot",  "/dev",    "/etc",  "/lib",
                                                 "/lib32", "/lib64", "/libx32", "/proc", "/run",
                                                 "/sbin",  "/sys",   "/usr",    "/opt"};
  for (const char* root : kSystemTrees) {
    if (is_at_or_below(norm, root)) return true;
  }
  for (const fs::path& data :
       {platform::app_data_dir(), platform::local_app_data_dir(), platform::cache_dir()}) {
    if (is_at_or_below(norm, normalize_project_dir(data.string()))) return true;
  }
  return false;
}

// The user's folders that collect unrelated files, by the names the desktop gives them;
// the name of the one the folder is, or null.
const char* collecting_folder_name(const std::string& norm) {
  const std::pair<const char*, platform::UserDir> folders[] = {
      {"Desktop", platform::UserDir::kDesktop},
      {"Documents", platform::UserDir::kDocuments},
      {"Downloads", platform::UserDir::kDownload}};
  for (const auto& [name, which] : folders) {
    if (same_dir(normalize_project_dir(platform::user_dir(which).string()), norm)) return name;
  }
  return nullptr;
}

// The project registered for the folder, compared in canonical form.
std::optional<Project> registered_at(const std::string& norm) {
  for (Project& p : load_projects()) {
    if (same_dir(p.path, norm)) return std::move(p);
  }
  return std::nullopt;
}

uint32_t count_marked_subdirs(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return 0;
  uint32_t n = 0;
  for (const fs::directory_entry& entry : it) {
    std::error_code tec;
    if (entry.symlink_status(tec).type() == fs::file_type::directory &&
        has_project_marker(entry.path()))
      ++n;
  }
  return n;
}

// Ids are "p" + milliseconds; when several projects are registered within one
// millisecond the later ones take the next free millisecond.
std::string new_project_id(const std::vector<Project>& existing) {
  static std::atomic<int64_t> last{0};
  std::unordered_set<std::string> taken;
  for (const Project& p : existing) taken.insert(p.id);
  int64_t ms = common::to_unix_millis(common::clock().now());
  int64_t prev = last.load();
  while (true) {
    int64_t candidate = std::max(ms, prev + 1);
    while (taken.count("p" + std::to_string(candidate))) ++candidate;
    if (last.compare_exchange_weak(prev, candidate)) return "p" + std::to_string(candidate);
  }
}

// A path in its canonical form and, when that differs, its lexical one, both absolute.
std::vector<fs::path> both_forms(const fs::path& p) {
  std::error_code ec;
  fs::path absolute = fs::absolute(p, ec);
  if (ec) absolute = p;
  const fs::path lexical = absolute.lexically_normal();
  fs::path canonical = fs::weakly_canonical(absolute, ec);
  if (ec) canonical = lexical;
  if (canonical == lexical) return {canonical};
  return {canonical, lexical};
}

}  // namespace

GuardedFolder guarded_folder(std::string_view path) {
  const std::vector<fs::path> forms = both_forms(fs::path(std::string(path)));
  const std::vector<fs::path> homes = both_forms(home_dir());
  const std::vector<fs::path> data = both_forms(data_dir());
  for (const fs::path& f : forms) {
    for (const fs::path& d : data) {
      if (common::path_is_within(f, d)) return GuardedFolder::kDataDir;
    }
  }
  for (const fs::path& f : forms) {
    for (const auto* roots : {&homes, &data}) {
      for (const fs::path& r : *roots) {
        if (common::path_is_within(r, f)) return GuardedFolder::kHomeOrAbove;
      }
    }
  }
  return GuardedFolder::kNone;
}

std::string normalize_project_dir(std::string_view path) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(fs::path(std::string(path)), ec);
  if (ec) return std::string(path);
  return common::lossy_utf8(canonical.string());
}

bool path_contains(std::string_view outer, std::string_view inner) {
  const std::string o = strip_trailing_separators(outer);
  const std::string i = strip_trailing_separators(inner);
  return i.size() > o.size() + 1 && i.starts_with(o) && i[o.size()] == '/';
}

bool is_collecting_folder(std::string_view path) {
  const std::string norm = normalize_project_dir(path);
  const std::string home = common::lossy_utf8(home_dir().string());
  return same_dir(norm, home) || same_dir(norm, normalize_project_dir(home)) ||
         collecting_folder_name(norm) != nullptr;
}

std::optional<Project> registered_project_at(std::string_view path) {
  return registered_at(normalize_project_dir(path));
}

Result<Project> add_project_record(std::string_view path) {
  const std::string norm = normalize_project_dir(path);
  std::error_code ec;
  if (!fs::is_directory(fs::path(norm), ec)) return make_error("目录不存在：" + norm);
  // Before the lookup: such a folder registered by an older version or by hand must not
  // get guard and contracts again.
  if (guarded_folder(norm) != GuardedFolder::kNone) return make_error(std::string(kSystemFolder));
  if (std::optional<Project> known = registered_at(norm)) return *known;

  const std::string home = common::lossy_utf8(home_dir().string());
  if (is_system_folder(norm, home)) return make_error(std::string(kSystemFolder));
  if (const char* folder = collecting_folder_name(norm)) {
    return make_error(std::string(folder) + " 是容器目录，请选择里面具体的项目文件夹。");
  }
  // The scan reads the whole folder; it runs before the registry's lock is taken, so a
  // large folder never holds up the other writers of projects.json.
  const uint32_t marked = count_marked_subdirs(fs::path(norm));
  if (marked >= 3) {
    return make_error(
        "该目录下检测到 " + std::to_string(marked) +
        " 个独立项目。如果登记它，多个项目的改动会混进同一条进度线；请改为选择具体的项目目录。");
  }

  Project project;
  Status added = update_projects([&](std::vector<Project>& list) -> Status {
    // Looked at again under the lock: another writer may have registered it meanwhile.
    for (const Project& p : list) {
      if (same_dir(p.path, norm)) {
        project = p;
        // Not shown: the caller answers the registered project instead.
        return make_error(ErrorCode::kAlreadyExists, "already registered");
      }
    }
    for (const Project& p : list) {
      if (path_contains(p.path, norm) || path_contains(norm, p.path)) {
        return make_error("该目录与已登记项目「" + p.name +
                          "」存在包含关系。请选择互不重叠的项目目录，避免重复统计改动。");
      }
    }
    project.id = new_project_id(list);
    const std::string last = common::lossy_utf8(fs::path(norm).filename().string());
    project.name = last.empty() ? norm : last;
    project.path = norm;
    project.added_at = common::format_rfc3339_local(common::clock().now());
    list.push_back(project);
    return {};
  });
  if (!added) {
    if (added.code() == ErrorCode::kAlreadyExists) return project;
    return added.failure();
  }
  return project;
}

Result<Project> register_project(const ProjectHooks& hooks, std::string_view path) {
  Status allowed = require_permission(Capability::kManage);
  PALIMAR_TRY(allowed);
  Result<Project> added = add_project_record(path);
  if (!added) return added;
  Project project = std::move(*added);

  const auto bookkeeping_allowed = [&] {
    return project.allow_container || cached_child_project_count(fs::path(project.path)) < 3;
  };
  if (hooks.is_git_repo(project.path) && !project.guard_disabled && bookkeeping_allowed()) {
    hooks.install_git_guard(project);
  }
  if (bookkeeping_allowed()) {
    std::vector<std::string> hints = hooks.detect_project_agent_hints(project.path);
    if (hints.empty()) hints.push_back("__universal__");
    Result<std::vector<ContractOutcome>> outcomes =
        hooks.inject_project_contracts(project, hints, true);
    if (outcomes) {
      std::vector<std::string> agents;
      for (const ContractOutcome& o : *outcomes) {
        if (o.action != "skipped") agents.push_back(o.agent_id);
      }
      if (!agents.empty()) {
        project.agents = agents;
        (void)set_project_agents(project.id, agents);
      }
    }
  }
  return project;
}

Result<OrderedJson> add_project(const ProjectHooks& hooks, std::string_view path) {
  Result<Project> project = register_project(hooks, path);
  PALIMAR_TRY(project);
  return project_to_value(*project);
}

Status remove_project(const ProjectHooks& hooks, std::string_view id) {
  Status allowed = require_permission(Capability::kManage);
  if (!allowed) return allowed;
  if (std::optional<Project> project = find_project(id)) hooks.strip_project_contracts(*project);
  return remove_project_record(id);
}

Status set_container_policy(std::string_view project_id, bool allow) {
  return set_project_allow_container(project_id, allow);
}

Status set_project_executor(std::string_view project_id, std::optional<std::string_view> agent_id) {
  Status allowed = require_permission(Capability::kManage);
  if (!allowed) return allowed;
  return update_project_executor(project_id, agent_id.value_or(std::string_view()));
}

Status update_project_label(std::string_view project_id, std::string_view alias,
                            std::string_view note) {
  return relabel_project(project_id, alias, note);
}

}  // namespace palimar::store
