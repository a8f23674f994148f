// The assistant's pool and skill tools re-render the agents they touch through their
// links, which the application points at its one instruction-file writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assistant/tools.h"
#include "inject/persona_pools.h"
#include "support/temp_home.h"

namespace palimar::assistant {
namespace {

TEST(PersonaSkillTools, EachChangeReRendersTheAgentsItTouches) {
  testing::TempHome home;
  auto pool = inject::create_pool("Team");
  ASSERT_TRUE(pool) << pool.error();

  std::vector<std::string> rendered;
  ToolLinks links;
  links.resync_agent_context = [&](const std::string& id) { rendered.push_back("agent " + id); };
  links.resync_pool_agents = [&](const std::string& id) { rendered.push_back("pool " + id); };

  struct Step {
    const char* tool;
    Json args;
    std::vector<std::string> rendered;
  };
  const std::vector<Step> steps = {
      {"create_skill",
       {{"name", "Review"}, {"content", "Body"}, {"agents", {"codex", "claude-code"}}},
       {"agent codex", "agent claude-code"}},
      // An agent the skill no longer names loses its copy too.
      {"update_skill",
       {{"skill_id", "review"}, {"agents", {"codex"}}},
       {"agent codex", "agent claude-code"}},
      {"assign_skill",
       {{"skill_id", "review"}, {"agent_id", "cursor"}, {"attached", true}},
       {"agent cursor"}},
      {"delete_skill", {{"skill_id", "review"}}, {"agent codex", "agent cursor"}},
      {"save_persona_file",
       {{"pool_id", pool->id}, {"name", "style.md"}, {"content", "calm"}},
       {"pool " + pool->id}},
      {"assign_persona", {{"agent_id", "codex"}, {"pool_id", pool->id}}, {"agent codex"}},
      {"rename_persona_pool", {{"pool_id", pool->id}, {"name", "Crew"}}, {"pool " + pool->id}},
      // The pool's members are re-rendered once it is gone.
      {"delete_persona_pool", {{"pool_id", pool->id}}, {"agent codex"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.tool);
    rendered.clear();
    auto reply = run_assistant_tool(links, "manage", step.tool, step.args);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(rendered, step.rendered);
  }
}

}  // namespace
}  // namespace palimar::assistant
