#include "inject/task_personas.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "common/text.h"
#include "inject/files.h"
#include "store/paths.h"

namespace palimar::inject {

namespace {

std::mutex g_save_mutex;

// All or nothing: a root that is not an object, or a single entry that task_persona_from_json
// rejects, gives nullopt. An empty object gives an empty map instead, so callers can tell "no
// personas" from "not readable as personas".
std::optional<std::map<std::string, TaskPersona>> parse_map(const std::string& text) {
  // A todo id written twice (a hand edit, a merge of two copies) keeps its later value;
  // refusing the whole file would drop every todo's persona from dispatch.
  common::JsonReadOptions options;
  options.top_level_last_wins = true;
  auto parsed = common::parse_json(text, options);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  std::map<std::string, TaskPersona> out;
  for (auto it = parsed->begin(); it != parsed->end(); ++it) {
    auto p = task_persona_from_json(it.value());
    if (!p.ok()) return std::nullopt;
    out[it.key()] = *p;
  }
  return out;
}

}  // namespace

OrderedJson task_persona_to_value(const TaskPersona& p) {
  OrderedJson j = OrderedJson::object();
  j["content"] = p.content;
  j["skillIds"] = p.skill_ids;
  return j;
}

Result<TaskPersona> parse_task_persona(const Json& value) { return task_persona_from_json(value); }

std::filesystem::path task_personas_file_path() { return store::data_dir() / "task-personas.json"; }

std::map<std::string, TaskPersona> load_task_personas() {
  auto text = read_text_opt(task_personas_file_path());
  if (!text) return {};
  return parse_map(*text).value_or(std::map<std::string, TaskPersona>{});
}

std::string serialize_task_personas(const std::map<std::string, TaskPersona>& map) {
  OrderedJson root = OrderedJson::object();
  // The map iterates in id order, so equal maps give the same text whatever order the personas
  // were saved in.
  for (const auto& [id, p] : map) root[id] = task_persona_to_value(p);
  return common::dump_json_pretty(root);
}

// Stores and returns a normalised copy: content " hi " with ids "b", "", "a", "b" becomes "hi"
// with "a", "b". Ids are only tested for blankness, not trimmed.
Result<TaskPersona> store_task_persona(const std::string& todo_id, const TaskPersona& persona) {
  TaskPersona norm;
  norm.content = std::string(common::trim(persona.content));
  for (const auto& id : persona.skill_ids)
    if (!common::is_blank(id)) norm.skill_ids.push_back(id);
  std::sort(norm.skill_ids.begin(), norm.skill_ids.end());
  // std::unique drops only neighbouring duplicates, so the sort has to come first.
  norm.skill_ids.erase(std::unique(norm.skill_ids.begin(), norm.skill_ids.end()),
                       norm.skill_ids.end());

  std::lock_guard lock(g_save_mutex);
  const auto path = task_personas_file_path();
  auto current = read_state_for_rewrite(path, parse_map);
  if (!current) return make_error("保存任务人设失败：" + current.error());
  std::map<std::string, TaskPersona> map =
      std::move(*current).value_or(std::map<std::string, TaskPersona>{});
  if (!norm.content.empty() || !norm.skill_ids.empty())
    map[todo_id] = norm;
  else
    map.erase(todo_id);
  if (auto st = write_text(path, serialize_task_personas(map)); !st.ok())
    return make_error("保存任务人设失败：" + st.error());
  return norm;
}

void remove_task_persona(const std::string& todo_id) {
  std::lock_guard lock(g_save_mutex);
  const auto path = task_personas_file_path();
  TextRead read = read_text(path);
  // A file that cannot be read has nothing to remove, and returning here avoids creating one.
  if (!read.ok()) return;
  auto map = parse_map(read.text);
  // A damaged file is left for store_task_persona to set aside; nothing to remove from it.
  if (!map || map->erase(todo_id) == 0) return;
  (void)write_text(path, serialize_task_personas(*map));
}

TaskPersona task_persona_for_todo(const std::string& todo_id) {
  const auto map = load_task_personas();
  auto it = map.find(todo_id);
  return it == map.end() ? TaskPersona{} : it->second;
}

Result<OrderedJson> get_task_persona(const std::string& todo_id) {
  return task_persona_to_value(task_persona_for_todo(todo_id));
}

Result<OrderedJson> save_task_persona(const std::string& todo_id, const TaskPersona& persona) {
  auto p = store_task_persona(todo_id, persona);
  if (!p.ok()) return p.failure();
  return task_persona_to_value(*p);
}

}  // namespace palimar::inject
