// The assistant's pool and skill tools re-render the agents they touch through their
// links, which the application points at its one instruction-file writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assistant/tools.h"

#include "assistant_fixture.h"
#include "inject/persona_pools.h"
#include "store/paths.h"
#include "support/temp_home.h"

namespace palimar::assistant {
namespace {

namespace fs = std::filesystem;

TEST(PersonaSkillTools, EachChangeReRendersTheAgentsItTouches) {
  testing::TempHome home;
  auto pool = inject::create_pool("Team");
  ASSERT_TRUE(pool) << pool.error();

  std::vector<std::string> rendered;
  testing::FakeToolLinks links;
  links.on_resync_agent_context = [&](const std::string& id) { rendered.push_back("agent " + id); };
  links.on_resync_pool_agents = [&](const std::string& id) { rendered.push_back("pool " + id); };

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

TEST(PersonaSkillTools, AnUnknownPoolIdFailsAndLeavesEveryAssignmentAsItWas) {
  testing::TempHome home;
  auto pool = inject::create_pool("Team");
  ASSERT_TRUE(pool) << pool.error();
  std::vector<std::string> rendered;
  testing::FakeToolLinks links;
  links.on_resync_agent_context = [&](const std::string& id) { rendered.push_back(id); };
  ASSERT_TRUE(run_assistant_tool(links, "manage", "assign_persona",
                                 {{"agent_id", "codex"}, {"pool_id", pool->id}}));
  const fs::path memory = inject::pool_dir_path(pool->id) / "agent-codex.md";
  ASSERT_TRUE(fs::exists(memory));
  testing::write_text(memory, "codex remembers this");

  for (const auto& [tool, args] : std::vector<std::pair<std::string, Json>>{
           {"assign_persona", {{"agent_id", "codex"}, {"pool_id", "pool-nope"}}},
           {"delete_persona_pool", {{"pool_id", "pool-nope"}}}}) {
    SCOPED_TRACE(tool);
    auto r = run_assistant_tool(links, "manage", tool, args);
    ASSERT_FALSE(r) << *r;
    EXPECT_EQ(r.error(), "人设池不存在");
  }
  const auto views = inject::list_pool_views();
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].agents, std::vector<std::string>{"codex"});
  EXPECT_EQ(testing::read_text(memory), "codex remembers this");
  EXPECT_FALSE(fs::exists(store::backups_dir()) && !fs::is_empty(store::backups_dir()));
}

}  // namespace
}  // namespace palimar::assistant
