#pragma once
// The skill library: one folder per skill under skills/, holding SKILL.md (a short front
// matter and a Markdown body) and any attached files and folders. Plain files, read afresh
// by every operation.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "inject/skill_view.h"

namespace palimar::inject {

namespace fs = std::filesystem;

OrderedJson skill_view_to_value(const SkillView& skill);
OrderedJson skill_views_to_value(const std::vector<SkillView>& skills);
// The record reader for a `skill` argument or request body (skill_view_from_json).
Result<SkillView> parse_skill_view(const Json& value);

// Sorted by lower-cased name (stable); empty when skills/ cannot be listed.
std::vector<SkillView> load_skill_library();
std::optional<SkillView> load_skill(std::string_view id);
fs::path skill_file_path(std::string_view id);
// The trimmed id, or "技能 ID 无效".
Result<std::string> check_skill_id(std::string_view id);
// Writes SKILL.md and answers the skill read back. A new skill (empty id) gets an id
// derived from its name; when a skill folder of that id exists already, "-2", "-3", ...
// is appended so the stored skill is never overwritten.
Result<SkillView> save_skill_folder(const SkillView& skill);
Result<SkillView> set_skill_agent(std::string_view id, std::string_view agent_id, bool attached);
Status delete_skill_folder(std::string_view id);
Status copy_dir_recursive(const fs::path& source, const fs::path& target);

// The id derived from a name alone (lower-case ASCII, "-" for the rest, at most 48).
std::string derive_skill_id(std::string_view name);

}  // namespace palimar::inject
