#include "store/project.h"

#include <algorithm>
#include <mutex>

#include "common/file_io.h"
#include "common/text.h"
#include "store/broken_file.h"
#include "store/paths.h"

namespace palimar::store {

namespace {

Result<std::string> required_text(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return make_error(std::string("missing field `") + key + "`");
  return common::read_string(*it);
}

Result<std::string> optional_text(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::string();
  return common::read_string(*it);
}

Result<bool> optional_flag(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return false;
  return common::read_bool(*it);
}

constexpr std::string_view kSaveFailed = "保存项目列表失败：";

// A damaged file is set aside first; `moved` reports whether that worked.
struct Loaded {
  std::vector<Project> projects;
  Status moved;
};

Loaded load_and_set_aside() {
  const fs::path path = projects_path();
  common::FileRead r = common::read_file_state(path);
  if (r.state == common::ReadState::kMissing) return {};
  if (r.state == common::ReadState::kOk) {
    Result<std::vector<Project>> list = projects_from_json(r.data);
    if (list) return {std::move(*list), {}};
  }
  return {{}, move_aside_broken(path, "projects")};
}

// One writer of projects.json at a time, so a read-modify-write never undoes another's.
std::mutex& projects_mutex() {
  static std::mutex m;
  return m;
}

Status save_unlocked(const std::vector<Project>& projects) {
  Status s = common::write_file_atomic(projects_path(), projects_to_pretty_json(projects));
  if (!s) return make_error(std::string(kSaveFailed) + s.error());
  return {};
}

template <class Change>
Status change_first(std::string_view id, Change change) {
  return update_projects([&](std::vector<Project>& list) -> Status {
    auto it = std::find_if(list.begin(), list.end(), [&](const Project& p) { return p.id == id; });
    if (it == list.end()) return make_error("项目不存在");
    change(*it);
    return {};
  });
}

}  // namespace

OrderedJson project_to_value(const Project& p) {
  OrderedJson out = OrderedJson::object();
  out["id"] = p.id;
  out["name"] = p.name;
  out["path"] = p.path;
  out["addedAt"] = p.added_at;
  out["agents"] = p.agents;
  out["executorAgent"] = p.executor_agent;
  out["alias"] = p.alias;
  out["note"] = p.note;
  out["allowContainer"] = p.allow_container;
  out["guardDisabled"] = p.guard_disabled;
  return out;
}

Result<Project> project_from_json(const Json& obj) {
  if (!obj.is_object())
    return make_error(common::invalid_type(common::describe_json_value(obj), "struct Project"));
  Project p;
  struct TextField {
    const char* key;
    std::string* out;
    bool required;
  };
  for (const TextField& f :
       {TextField{"id", &p.id, true}, TextField{"name", &p.name, true},
        TextField{"path", &p.path, true}, TextField{"addedAt", &p.added_at, true},
        TextField{"executorAgent", &p.executor_agent, false}, TextField{"alias", &p.alias, false},
        TextField{"note", &p.note, false}}) {
    Result<std::string> v = f.required ? required_text(obj, f.key) : optional_text(obj, f.key);
    PALIMAR_TRY(v);
    *f.out = std::move(*v);
  }
  if (auto it = obj.find("agents"); it != obj.end()) {
    Result<std::vector<std::string>> agents = common::read_string_list(*it);
    PALIMAR_TRY(agents);
    p.agents = std::move(*agents);
  }
  Result<bool> allow = optional_flag(obj, "allowContainer");
  PALIMAR_TRY(allow);
  Result<bool> guard = optional_flag(obj, "guardDisabled");
  PALIMAR_TRY(guard);
  p.allow_container = *allow;
  p.guard_disabled = *guard;
  return p;
}

Result<std::vector<Project>> projects_from_json(std::string_view text) {
  Result<Json> parsed = common::parse_json(text);
  PALIMAR_TRY(parsed);
  if (!parsed->is_array())
    return make_error(common::invalid_type(common::describe_json_value(*parsed), "a sequence"));
  std::vector<Project> out;
  out.reserve(parsed->size());
  for (const Json& item : *parsed) {
    Result<Project> p = project_from_json(item);
    PALIMAR_TRY(p);
    out.push_back(std::move(*p));
  }
  return out;
}

std::string projects_to_pretty_json(const std::vector<Project>& projects) {
  OrderedJson arr = OrderedJson::array();
  for (const Project& p : projects) arr.push_back(project_to_value(p));
  return common::dump_json_pretty(arr);
}

std::vector<Project> load_projects() { return load_and_set_aside().projects; }

Result<std::vector<Project>> load_projects_for_update() {
  Loaded loaded = load_and_set_aside();
  if (!loaded.moved) return make_error(std::string(kSaveFailed) + loaded.moved.error());
  return std::move(loaded.projects);
}

Status save_projects(const std::vector<Project>& projects) {
  std::lock_guard lock(projects_mutex());
  return save_unlocked(projects);
}

Status update_projects(const std::function<Status(std::vector<Project>&)>& change) {
  std::lock_guard lock(projects_mutex());
  Result<std::vector<Project>> list = load_projects_for_update();
  PALIMAR_TRY(list);
  if (Status changed = change(*list); !changed) return changed;
  return save_unlocked(*list);
}

std::optional<Project> find_project(std::string_view id) {
  for (Project& p : load_projects()) {
    if (p.id == id) return std::move(p);
  }
  return std::nullopt;
}

std::optional<Project> next_project_with_path(std::string_view path) {
  for (Project& p : load_projects()) {
    if (p.path == path) return std::move(p);
  }
  return std::nullopt;
}

std::optional<Project> find_project_by_name(std::string_view name) {
  for (Project& p : load_projects()) {
    if (p.name == name) return std::move(p);
  }
  return std::nullopt;
}

Status remove_project_record(std::string_view id) {
  return update_projects([&](std::vector<Project>& list) -> Status {
    std::erase_if(list, [&](const Project& p) { return p.id == id; });
    return {};
  });
}

Status update_project_executor(std::string_view id, std::string_view agent_id) {
  return change_first(id,
                      [&](Project& p) { p.executor_agent = std::string(common::trim(agent_id)); });
}

Status relabel_project(std::string_view id, std::string_view alias, std::string_view note) {
  return change_first(id, [&](Project& p) {
    p.alias = common::truncate_code_points(common::trim(alias), 60);
    p.note = common::truncate_code_points(common::trim(note), 300);
  });
}

Status set_project_allow_container(std::string_view id, bool allow) {
  return change_first(id, [&](Project& p) { p.allow_container = allow; });
}

Status set_project_agents(std::string_view id, const std::vector<std::string>& agents) {
  return change_first(id, [&](Project& p) { p.agents = agents; });
}

Status set_project_guard_disabled(std::string_view id, bool disabled) {
  return change_first(id, [&](Project& p) { p.guard_disabled = disabled; });
}

}  // namespace palimar::store
