/*
 * Skill changes are written to the skill library first, and then the agents that have or had the
 * skill are re-rendered. The three *_and_sync operations return typed results, and the commands
 * wrap them as JSON. Adding and removing attachments work on the skill folder directly, then
 * reload the skill from disk, both to learn its agents and to answer its new state. An agent list
 * that a change may shorten has to be read before that change.
 */
#include "inject/skill_commands.h"

#include <algorithm>

#include "common/ascii_case.h"
#include "common/time.h"
#include "inject/context_sync.h"
#include "inject/contract_ops.h"
#include "inject/files.h"
#include "inject/host.h"
#include "store/paths.h"

namespace palimar::inject {

namespace {

// Goes through the list in order; an empty list does nothing.
void resync_all(ContractWriter& writer, const std::vector<std::string>& agents) {
  for (const auto& a : agents) resync_agent_context(writer, a);
}

}  // namespace

Result<SkillView> save_skill_and_sync(ContractWriter& writer, const SkillView& skill) {
  // The old agents are needed after the save has replaced them. For a new skill with an empty id
  // load_skill finds nothing, so the list stays empty.
  std::vector<std::string> before;
  if (auto old = load_skill(skill.id)) before = old->agents;
  auto saved = save_skill_folder(skill);
  if (!saved.ok()) return saved;
  resync_all(writer, saved->agents);
  // Agents that lost the skill need a render too, to drop it. With [a, b] before and [b, c] saved,
  // resync_all handles b and c, and this loop handles a.
  for (const auto& a : before)
    if (std::find(saved->agents.begin(), saved->agents.end(), a) == saved->agents.end())
      resync_agent_context(writer, a);
  return saved;
}

Status delete_skill_and_sync(ContractWriter& writer, const std::string& id) {
  // Read before the folder is moved away, since SKILL.md is the only record of which agents had
  // the skill.
  std::vector<std::string> before;
  if (auto old = load_skill(id)) before = old->agents;
  if (auto st = delete_skill_folder(id); !st.ok()) return st;
  resync_all(writer, before);
  start_contract_refresh(writer);
  return {};
}

Result<SkillView> assign_skill_and_sync(ContractWriter& writer, const std::string& id,
                                        const std::string& agent_id, bool attached) {
  auto saved = set_skill_agent(id, agent_id, attached);
  if (!saved.ok()) return saved;
  // Just this agent is rendered, whether it gained or lost the skill: the other agents'
  // assignments are unchanged.
  resync_agent_context(writer, agent_id);
  start_contract_refresh(writer);
  return saved;
}

Result<OrderedJson> list_skills() { return skill_views_to_value(load_skill_library()); }

OrderedJson skills_snapshot_value() { return skill_views_to_value(load_skill_library()); }

Result<OrderedJson> read_skill(const std::string& id) {
  auto s = load_skill(id);
  // Covers an id that is no plain folder name as well as a missing or unreadable SKILL.md.
  if (!s) return make_error("技能不存在");
  return skill_view_to_value(*s);
}

Result<OrderedJson> save_skill(ContractWriter& writer, const SkillView& skill) {
  auto s = save_skill_and_sync(writer, skill);
  if (!s.ok()) return s.failure();
  return skill_view_to_value(*s);
}

Result<OrderedJson> delete_skill(ContractWriter& writer, const std::string& id) {
  if (auto st = delete_skill_and_sync(writer, id); !st.ok()) return st.failure();
  return OrderedJson(nullptr);
}

Result<OrderedJson> assign_skill_agent(ContractWriter& writer, const std::string& id,
                                       const std::string& agent_id, bool attached) {
  auto s = assign_skill_and_sync(writer, id, agent_id, attached);
  if (!s.ok()) return s.failure();
  return skill_view_to_value(*s);
}

Result<OrderedJson> attach_skill_file(ContractWriter& writer, const std::string& id,
                                      const std::string& path) {
  auto checked = check_skill_id(id);
  if (!checked.ok()) return checked.failure();
  const fs::path source(path);
  std::error_code ec;
  // status follows symbolic links, so a link counts as what it points to. Devices, sockets and
  // missing paths are refused.
  const auto st = fs::status(source, ec);
  if (ec || !(fs::is_regular_file(st) || fs::is_directory(st)))
    return make_error("只能添加文件或文件夹");
  // A path with a trailing separator has an empty file name: "/a/docs/" is cut to "/a/docs", which
  // gives "docs". The comparison with parent_path ends the loop at a root, whose parent is itself.
  fs::path trimmed = source;
  while (!trimmed.empty() && !trimmed.has_filename() && trimmed.has_parent_path() &&
         trimmed != trimmed.parent_path())
    trimmed = trimmed.parent_path();
  const std::string name = file_name_text(trimmed);
  if (name.empty() || name == "." || name == "..") return make_error("无法读取文件或文件夹名");
  // Compared without case, because on a case-insensitive file system "skill.md" would overwrite
  // the skill's own text.
  if (fs::is_regular_file(st) && common::equals_ascii_ci(name, "SKILL.md"))
    return make_error("SKILL.md 是技能正文，请直接在编辑器里修改");
  const fs::path skill_md = skill_file_path(*checked);
  if (!is_file_no_throw(skill_md)) return make_error("技能不存在，请先保存技能");
  const fs::path skill_dir = skill_md.parent_path();
  // A folder that is the skill folder or holds it would be copied into itself while it grows.
  if (fs::is_directory(st) && path_is_within(skill_dir, source))
    return make_error("不能把技能目录自身作为附件");
  fs::create_directories(skill_dir, ec);
  if (ec) return make_error("创建技能目录失败：" + ec.message());
  const fs::path target = skill_dir / name;
  // A folder is merged into one of the same name: equal file names are overwritten, other files
  // already there stay.
  if (fs::is_directory(st)) {
    if (auto r = copy_dir_recursive(source, target); !r.ok()) return r.failure();
  } else {
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    if (ec) return make_error("复制附件失败：" + ec.message());
  }
  // Loaded again after the copy, so the answer lists the new attachment. The copy stays even if
  // this read fails, as the message says.
  auto skill = load_skill(*checked);
  if (!skill) return make_error("附件已复制但读取技能失败");
  resync_all(writer, skill->agents);
  return skill_view_to_value(*skill);
}

Result<OrderedJson> remove_skill_file(ContractWriter& writer, const std::string& id,
                                      const std::string& name) {
  auto checked = check_skill_id(id);
  if (!checked.ok()) return checked.failure();
  // "" and "." would name the skill folder itself.
  if (name.find_first_of("/\\") != std::string::npos || name.find("..") != std::string::npos ||
      name.empty() || name == ".")
    return make_error("附件名无效");
  const fs::path target = skills_dir_path() / *checked / name;
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone can still be removed.
  if (!fs::exists(fs::symlink_status(target, ec))) return make_error("附件不存在");
  const fs::path dir = store::backups_dir();
  fs::create_directories(dir, ec);
  // The attachment is moved to the backups folder, not erased. The name joins skill id, attachment
  // name and time stamp; if it is taken, "-2", "-3" and so on are tried.
  const std::string base =
      "skill-" + *checked + "-" + name + "-" + local_stamp(common::kStampSeconds);
  fs::path dest = dir / base;
  // Two removals within one second must both keep their backup.
  for (int n = 2; exists_no_throw(dest); ++n) dest = dir / (base + "-" + std::to_string(n));
  // Also reports a backups folder that could not be created: the move then fails and the
  // attachment stays where it was.
  fs::rename(target, dest, ec);
  if (ec) return make_error("删除附件失败：" + ec.message());
  auto skill = load_skill(*checked);
  if (!skill) return make_error("附件已删除但读取技能失败");
  resync_all(writer, skill->agents);
  return skill_view_to_value(*skill);
}

}  // namespace palimar::inject
