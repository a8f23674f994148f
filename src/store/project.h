#pragma once
// The Project record and projects.json. There is no copy in memory: every change loads
// the file afresh, changes its own copy and writes the whole list back, all under the
// file's lock (update_projects), so writers of different projects or fields never undo
// each other.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace palimar::store {

struct Project {
  std::string id;
  std::string name;
  std::string path;
  std::string added_at;
  std::vector<std::string> agents;
  std::string executor_agent;
  std::string alias;
  std::string note;
  bool allow_container = false;
  bool guard_disabled = false;
  bool operator==(const Project&) const = default;
};

// camelCase keys in field order, every key written.
OrderedJson project_to_value(const Project& project);
// One object; id, name, path and addedAt required, strict types, other keys ignored.
Result<Project> project_from_json(const Json& value);
// The file's reader: one array of projects and nothing but white space around it.
Result<std::vector<Project>> projects_from_json(std::string_view text);
// Two-space indented array, "[]" when empty, no line break at the end.
std::string projects_to_pretty_json(const std::vector<Project>& projects);

// The projects in file order. Never fails: a missing file gives an empty list; a file
// that does not read is moved aside as projects.broken-<stamp> and counts as empty.
std::vector<Project> load_projects();
// For writers: like load_projects, but fails with "保存项目列表失败：<cause>" when a
// damaged file could not be moved aside, so that it is never replaced unseen.
Result<std::vector<Project>> load_projects_for_update();
// Replaces projects.json in one step; "保存项目列表失败：<cause>". Creates no folder.
// For writers that own the whole list (tests, imports); changes go through update_projects.
Status save_projects(const std::vector<Project>& projects);
// The read-modify-write of projects.json: under the file's lock, loads the list (as
// load_projects_for_update), lets `change` edit it and saves it. A change that answers
// an error leaves the file as it was. `change` must not call the other writers here.
Status update_projects(const std::function<Status(std::vector<Project>&)>& change);

std::optional<Project> find_project(std::string_view id);
// First project whose path equals the text exactly.
std::optional<Project> next_project_with_path(std::string_view path);
std::optional<Project> find_project_by_name(std::string_view name);

// Removes every project with the id and saves, also when none matched.
Status remove_project_record(std::string_view id);
// Sets executorAgent (trimmed) of the first project with the id; "项目不存在".
Status update_project_executor(std::string_view id, std::string_view agent_id);
// alias: the first 60 characters of the trimmed text; note: the first 300; "项目不存在".
Status relabel_project(std::string_view id, std::string_view alias, std::string_view note);
// Sets allowContainer of the first project with the id; "项目不存在".
Status set_project_allow_container(std::string_view id, bool allow);
// Sets agents of the first project with the id; "项目不存在".
Status set_project_agents(std::string_view id, const std::vector<std::string>& agents);
// Sets guardDisabled of the first project with the id; "项目不存在".
Status set_project_guard_disabled(std::string_view id, bool disabled);

}  // namespace palimar::store
