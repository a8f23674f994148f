#pragma once
// The optional sections of a dispatched todo's task text that come from the agent's
// instruction material: the executor's persona pools, the todo's own skills and the
// skills assigned to the executor; and the gateway addresses its launch script sets.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gateway/hijack_state.h"
#include "inject/skill_view.h"
#include "store/project.h"
#include "work/launch.h"

namespace palimar::work {

// The executor's persona-pool documents and memory, cut to 1200 characters and redacted;
// empty when its pools give no text.
std::string render_executor_personas(const std::string& agent_id);

// The todo's skills (ids that do not load are skipped). `compact` inlines their text
// within a budget (for apps that get the task pasted); otherwise they are listed by path.
std::string render_task_skills(const std::vector<inject::SkillView>& skills, bool compact);
std::vector<inject::SkillView> load_task_skills(const std::vector<std::string>& skill_ids);

// The skills of the library assigned to the executor, by name, description and path.
std::string render_executor_skills(const std::string& agent_id,
                                   const std::vector<inject::SkillView>& library);

// The gateway's addresses for the project's agents while the gateway listens on `port`;
// none without a port or a project of that name.
std::optional<GatewayEnv> gateway_urls_for_project(const std::string& project_name,
                                                   std::optional<uint16_t> port,
                                                   const std::vector<store::Project>& projects,
                                                   const gateway::HijackState& takeover,
                                                   const std::string& report_token);

}  // namespace palimar::work
