#pragma once
// The persona text and skills chosen for one todo, and its reader: an object whose
// `content` (text) and `skillIds` (list of texts) are both required; other keys ignored.

#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace palimar::inject {

struct TaskPersona {
  std::string content;
  std::vector<std::string> skill_ids;
  bool operator==(const TaskPersona&) const = default;
};

Result<TaskPersona> task_persona_from_json(const Json& value);

}  // namespace palimar::inject
