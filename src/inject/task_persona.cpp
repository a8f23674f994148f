/*
 * Reads a persona from JSON through a RecordReader; the struct is returned only once finish() has
 * reported no error.
 */
#include "inject/task_persona.h"

#include "common/record_reader.h"

namespace palimar::inject {

Result<TaskPersona> task_persona_from_json(const Json& value) {
  common::RecordReader r(value, "struct TaskPersona");
  TaskPersona p;
  r.field("content", p.content, [](const Json& v) { return common::read_string(v); });
  r.field("skillIds", p.skill_ids, [](const Json& v) { return common::read_string_list(v); });
  PALIMAR_TRY(r.finish());
  return p;
}

}  // namespace palimar::inject
