#include "work/task_sections.h"

#include <algorithm>

#include "common/text.h"
#include "gateway/routing.h"
#include "inject/skill_library.h"
#include "inject/text_builders.h"

namespace palimar::work {

std::string render_executor_personas(const std::string& agent_id) {
  std::vector<std::string> texts;
  for (const inject::PoolDocuments& pool : inject::collect_agent_personas(agent_id)) {
    for (const std::string& doc : pool.persona_docs)
      if (auto text = inject::read_text_truncated(doc)) texts.push_back(std::move(*text));
    std::string memory = inject::render_memory_section(pool);
    if (!common::is_blank(memory)) texts.push_back(std::move(memory));
  }
  if (texts.empty()) return "";
  std::string joined;
  for (size_t i = 0; i < texts.size(); ++i) joined += (i ? "\n\n" : "") + texts[i];
  return inject::redact_secrets(
      "\n本次任务人设（来自 "
      "Palimar；说话方式、决策方式和工作习惯必须遵循，优先于项目通用偏好）：\n" +
      inject::truncate_skill_text(joined, 1200) + "\n");
}

std::vector<inject::SkillView> load_task_skills(const std::vector<std::string>& skill_ids) {
  std::vector<inject::SkillView> out;
  for (const std::string& id : skill_ids)
    if (auto skill = inject::load_skill(id)) out.push_back(std::move(*skill));
  return out;
}

std::string render_task_skills(const std::vector<inject::SkillView>& skills, bool compact) {
  if (skills.empty()) return "";
  if (!compact) {
    std::string out = "\n本任务技能（按需读取对应文件，不要全文抄进回答）：\n";
    for (const auto& s : skills) out += "- " + s.name + "：" + s.path + "\n";
    return out;
  }
  std::string out = "\n本任务技能（精简版；完整内容在 Palimar 技能库）：\n";
  size_t budget = 2400;
  for (const auto& s : skills) {
    if (budget == 0) break;
    const std::string cut = inject::truncate_skill_text(s.content, std::min<size_t>(budget, 1200));
    out += "\n【" + s.name + "】\n" + cut + "\n";
    budget -= std::min(budget, common::count_code_points(cut));
  }
  return out;
}

std::string render_executor_skills(const std::string& agent_id,
                                   const std::vector<inject::SkillView>& library) {
  const auto skills = inject::assigned_skills(agent_id, library);
  if (skills.empty()) return "";
  std::string out =
      "\n已分配技能（任务命中触发词时先读取对应 SKILL.md "
      "再执行；完整内容在文件里，不要一次加载全部）：\n";
  for (const auto& s : skills)
    out += "- " + s.name + "：" + (s.description.empty() ? std::string("无描述") : s.description) +
           "（" + s.path + "）\n";
  return inject::redact_secrets(out);
}

std::optional<GatewayEnv> gateway_urls_for_project(const std::string& project_name,
                                                   std::optional<uint16_t> port,
                                                   const std::vector<store::Project>& projects,
                                                   const gateway::HijackState& takeover,
                                                   const std::string& report_token) {
  if (!port || *port == 0) return std::nullopt;
  auto project = std::find_if(projects.begin(), projects.end(),
                              [&](const store::Project& p) { return p.name == project_name; });
  if (project == projects.end()) return std::nullopt;
  const std::string origin = "http://127.0.0.1:" + std::to_string(*port);
  const std::string base =
      origin + "/p/" +
      gateway::slugify(common::is_blank(project->id) ? project->name : project->id);
  GatewayEnv env;
  env.report_token = report_token;
  if (!takeover.enabled) {
    env.openai_base = base + "/v1";
    env.anthropic_base = base;
    return env;
  }
  // Taken over: the agents' own settings already point at the gateway, so only the
  // Anthropic address is given, on the project's route, as the takeover wrote it.
  for (const gateway::HijackEntry& e : takeover.entries) {
    if (e.key.find("ANTHROPIC") == std::string::npos || e.slug.empty()) continue;
    // The whole port: ":80" must not take "http://127.0.0.1:8080" for its own.
    const std::string_view rest =
        std::string_view(e.injected)
            .substr(e.injected.starts_with(origin) ? origin.size() : e.injected.size());
    if (e.injected.starts_with(origin) && (rest.empty() || rest.front() == '/'))
      env.anthropic_base = base + std::string(rest);
    break;
  }
  return env;
}

}  // namespace palimar::work
