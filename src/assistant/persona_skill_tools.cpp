// Persona pool and skill tools: each change re-renders the agents it touches.
#include <algorithm>

#include "assistant/tool_table.h"
#include "common/text.h"
#include "inject/context_sync.h"
#include "inject/persona_pools.h"
#include "inject/skill_library.h"
#include "inject/text_builders.h"

namespace palimar::assistant {
using common::join;

namespace {

Result<std::string> need(const Json& args, std::string_view key, const char* missing) {
  auto v = string_arg(args, key);
  if (!v) return make_error(missing);
  return *v;
}

Result<std::string> list_personas(const ToolLinks&, const Json&) {
  std::string out;
  for (const auto& p : inject::list_pool_views()) {
    std::vector<std::string> files;
    for (const auto& f : p.files) files.push_back(f.name);
    if (!out.empty()) out += "\n";
    out +=
        p.id + " | " + p.name + " | agents=" + join(p.agents, ",") + " | files=" + join(files, ",");
  }
  return out;
}

Result<std::string> list_skills(const ToolLinks&, const Json&) {
  std::string out;
  for (const auto& s : inject::load_skill_library()) {
    if (!out.empty()) out += "\n";
    out += s.id + " | " + s.name + " | agents=" + join(s.agents, ",") + " | " + s.description;
  }
  return out;
}

Result<std::string> read_skill(const ToolLinks&, const Json& args) {
  auto id = string_arg(args, "skill_id");
  if (!id) id = string_arg(args, "id");
  if (!id) return make_error("缺少 skill_id；请先调用 list_skills");
  auto skill = inject::load_skill(*id);
  if (!skill) return make_error("技能不存在");
  return skill->name + "（" + skill->id + "）\n" + skill->description + "\n\n" +
         inject::truncate_skill_text(skill->content, 3000);
}

Result<std::string> create_persona_pool(const ToolLinks&, const Json& args) {
  auto name = need(args, "name", "缺少 name");
  PALIMAR_TRY(name);
  auto pool = inject::create_pool(*name);
  PALIMAR_TRY(pool);
  return "已创建人设池「" + pool->name + "」（" + pool->id + "）";
}

Result<std::string> rename_persona_pool(const ToolLinks& links, const Json& args) {
  auto id = need(args, "pool_id", "缺少 pool_id");
  PALIMAR_TRY(id);
  auto name = need(args, "name", "缺少 name");
  PALIMAR_TRY(name);
  auto pool = inject::rename_pool(*id, *name);
  PALIMAR_TRY(pool);
  links.resync_pool_agents(*id);
  return "人设池已改名为「" + pool->name + "」";
}

Result<std::string> delete_persona_pool(const ToolLinks& links, const Json& args) {
  auto id = need(args, "pool_id", "缺少 pool_id");
  PALIMAR_TRY(id);
  std::vector<std::string> agents;
  for (const auto& p : inject::list_pool_views())
    if (p.id == *id) agents = p.agents;
  PALIMAR_TRY(inject::delete_pool(*id));
  for (const auto& a : agents) links.resync_agent_context(a);
  return "已删除人设池 " + *id + "（文件已移到备份目录）";
}

Result<std::string> read_persona_file(const ToolLinks&, const Json& args) {
  auto id = need(args, "pool_id", "缺少 pool_id");
  PALIMAR_TRY(id);
  auto name = need(args, "name", "缺少 name");
  PALIMAR_TRY(name);
  return inject::load_pool_persona(*id, *name);
}

Result<std::string> save_persona_file(const ToolLinks& links, const Json& args) {
  auto id = need(args, "pool_id", "缺少 pool_id");
  PALIMAR_TRY(id);
  auto name = need(args, "name", "缺少 name");
  PALIMAR_TRY(name);
  auto content = need(args, "content", "缺少 content");
  PALIMAR_TRY(content);
  auto saved = inject::save_pool_persona_file(*id, *name, *content, std::nullopt);
  PALIMAR_TRY(saved);
  links.resync_pool_agents(*id);
  return "已保存人设文件 " + saved->name + "（" + *id + "）";
}

Result<std::string> delete_persona_file(const ToolLinks& links, const Json& args) {
  auto id = need(args, "pool_id", "缺少 pool_id");
  PALIMAR_TRY(id);
  auto name = need(args, "name", "缺少 name");
  PALIMAR_TRY(name);
  PALIMAR_TRY(inject::delete_pool_persona_file(*id, *name));
  links.resync_pool_agents(*id);
  return "已删除人设文件 " + *name + "（已移到备份目录）";
}

Result<std::string> assign_persona(const ToolLinks& links, const Json& args) {
  auto agent = need(args, "agent_id", "缺少 agent_id");
  PALIMAR_TRY(agent);
  auto pool = string_arg(args, "pool_id");
  // An unknown pool would read as "no pool" below and take the agent out of its own.
  if (pool) {
    bool known = false;
    for (const auto& p : inject::list_pool_views()) known = known || p.id == *pool;
    if (!known) {
      links.resync_agent_context(*agent);
      return make_error("人设池不存在");
    }
  }
  std::optional<std::string_view> pool_view;
  if (pool) pool_view = *pool;
  auto assigned = inject::assign_agent_pool(inject::default_inject_host(), *agent, pool_view);
  PALIMAR_TRY(assigned);
  links.resync_agent_context(*agent);
  if (pool) return "已把 " + *agent + " 分配到人设池 " + *pool + "，并刷新全局人设与已登记项目规则";
  return "已把 " + *agent + " 移出人设池，并刷新人设与项目规则";
}

Result<std::string> create_skill(const ToolLinks& links, const Json& args) {
  auto name = need(args, "name", "缺少 name");
  PALIMAR_TRY(name);
  auto content = need(args, "content", "缺少 content");
  PALIMAR_TRY(content);
  inject::SkillView skill;
  skill.name = *name;
  skill.content = *content;
  skill.agents = string_list_arg(args, "agents");
  skill.description = string_arg(args, "description").value_or("");
  skill.triggers = string_arg(args, "triggers").value_or("");
  auto saved = inject::save_skill_folder(skill);
  PALIMAR_TRY(saved);
  for (const auto& a : saved->agents) links.resync_agent_context(a);
  return "已创建技能「" + saved->name + "」（" + saved->id + "）";
}

Result<std::string> update_skill(const ToolLinks& links, const Json& args) {
  auto id = need(args, "skill_id", "缺少 skill_id");
  PALIMAR_TRY(id);
  auto skill = inject::load_skill(*id);
  if (!skill) return make_error("技能不存在");
  const std::vector<std::string> before = skill->agents;
  if (auto v = string_arg(args, "name")) skill->name = *v;
  if (auto v = string_arg(args, "description")) skill->description = *v;
  if (auto v = string_arg(args, "triggers")) skill->triggers = *v;
  if (auto v = string_arg(args, "content")) skill->content = *v;
  if (args.is_object() && args.contains("agents") && args["agents"].is_array())
    skill->agents = string_list_arg(args, "agents");
  auto saved = inject::save_skill_folder(*skill);
  PALIMAR_TRY(saved);
  std::vector<std::string> touched = saved->agents;
  for (const auto& a : before)
    if (std::find(touched.begin(), touched.end(), a) == touched.end()) touched.push_back(a);
  for (const auto& a : touched) links.resync_agent_context(a);
  return "已更新技能「" + saved->name + "」";
}

Result<std::string> delete_skill(const ToolLinks& links, const Json& args) {
  auto id = need(args, "skill_id", "缺少 skill_id");
  PALIMAR_TRY(id);
  std::vector<std::string> agents;
  if (auto skill = inject::load_skill(*id)) agents = skill->agents;
  PALIMAR_TRY(inject::delete_skill_folder(*id));
  for (const auto& a : agents) links.resync_agent_context(a);
  return "已删除技能 " + *id + "（目录已移到备份）";
}

Result<std::string> assign_skill(const ToolLinks& links, const Json& args) {
  auto id = need(args, "skill_id", "缺少 skill_id");
  PALIMAR_TRY(id);
  auto agent = need(args, "agent_id", "缺少 agent_id");
  PALIMAR_TRY(agent);
  const bool attached = flag_arg(args, "attached");
  auto skill = inject::set_skill_agent(*id, *agent, attached);
  PALIMAR_TRY(skill);
  links.resync_agent_context(*agent);
  if (attached) return "已把技能「" + skill->name + "」分配给 " + *agent;
  return "已把技能「" + skill->name + "」从 " + *agent + " 移除";
}

}  // namespace

void add_persona_skill_tools(ToolHandlers& t) {
  t["list_personas"] = list_personas;
  t["list_skills"] = list_skills;
  t["read_skill"] = read_skill;
  t["create_persona_pool"] = create_persona_pool;
  t["rename_persona_pool"] = rename_persona_pool;
  t["delete_persona_pool"] = delete_persona_pool;
  t["read_persona_file"] = read_persona_file;
  t["save_persona_file"] = save_persona_file;
  t["delete_persona_file"] = delete_persona_file;
  t["assign_persona"] = assign_persona;
  t["create_skill"] = create_skill;
  t["update_skill"] = update_skill;
  t["delete_skill"] = delete_skill;
  t["assign_skill"] = assign_skill;
}

}  // namespace palimar::assistant
