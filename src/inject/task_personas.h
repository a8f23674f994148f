#pragma once
// Per-todo personas: a persona text and a set of skill ids for one todo, kept in
// task-personas.json. An empty one means the todo has none and is never stored.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "inject/task_persona.h"

namespace palimar::inject {

OrderedJson task_persona_to_value(const TaskPersona& persona);
// The `persona` argument's reader (task_persona_from_json).
Result<TaskPersona> parse_task_persona(const Json& value);

std::filesystem::path task_personas_file_path();
std::map<std::string, TaskPersona> load_task_personas();
std::string serialize_task_personas(const std::map<std::string, TaskPersona>& map);
// Saves are serialised within the process so two todos' saves never lose each other; a
// file that cannot be parsed is set aside before it is replaced.
Result<TaskPersona> store_task_persona(const std::string& todo_id, const TaskPersona& persona);
// Drops the todo's persona; writes only when it had one. Errors are dropped.
void remove_task_persona(const std::string& todo_id);
TaskPersona task_persona_for_todo(const std::string& todo_id);

Result<OrderedJson> get_task_persona(const std::string& todo_id);
Result<OrderedJson> save_task_persona(const std::string& todo_id, const TaskPersona& persona);

}  // namespace palimar::inject
