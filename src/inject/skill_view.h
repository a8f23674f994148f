#pragma once
// One skill of the skill library as commands take it, and its reader. The reader takes
// the `skill` argument of save_skill: unknown keys ignored, `files` may be missing,
// every other key required.

#include <cstdint>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace palimar::inject {

struct SkillFile {
  std::string name;
  uint64_t size = 0;
  std::string path;
  bool is_dir = false;
  bool operator==(const SkillFile&) const = default;
};

struct SkillView {
  std::string id;
  std::string name;
  std::string description;
  std::string triggers;
  std::vector<std::string> agents;
  std::string content;
  std::string path;
  std::string updated_at;
  std::vector<SkillFile> files;
  bool operator==(const SkillView&) const = default;
};

// `name`, `size` and `path` required; `isDir` false when missing.
Result<SkillFile> skill_file_from_json(const Json& value);
Result<SkillView> skill_view_from_json(const Json& value);

}  // namespace palimar::inject
