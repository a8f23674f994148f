// Files and folders of the user's that bear the names of ours: a skill folder
// "palimar-<id>" without our marker and a rule file "palimar-persona-<id>.md" without
// ours are reported and never written or deleted.

#include <gtest/gtest.h>

#include "inject/contract_commands.h"
#include "inject/injection_records.h"
#include "inject/managed_skills.h"
#include "inject/persona_pools.h"
#include "inject/persona_rules.h"
#include "inject/skill_commands.h"
#include "inject/skill_library.h"
#include "inject_fixture.h"

namespace palimar::inject::testing {

namespace {

size_t records_for(const fs::path& file) {
  size_t n = 0;
  for (const auto& r : load_injection_records())
    if (r.file == file.string() && r.action == "skipped") ++n;
  return n;
}

}  // namespace

TEST_F(InjectTest, AUsersSkillFolderOfOurNameIsNeitherWrittenNorDeleted) {
  fs::create_directories(home() / ".claude");
  const fs::path mine = home() / ".claude/skills/palimar-review";
  write(mine / "SKILL.md", "my own review steps");
  write(mine / "notes.txt", "keep me");
  SkillView v;
  v.id = "review";
  v.name = "Review";
  v.agents = {"claude-code"};
  v.content = "Library steps";
  ASSERT_TRUE(save_skill_folder(v).ok());

  for (int round = 0; round < 2; ++round)
    EXPECT_EQ(sync_managed_skill_folders(writer_.host(), {"claude-code"}), 0u);
  EXPECT_EQ(read(mine / "SKILL.md"), "my own review steps");
  EXPECT_FALSE(fs::exists(mine / ".palimar-managed"));
  EXPECT_EQ(records_for(mine), 1u) << "reported once, not at every sync";

  // Unassigning the skill leaves the folder with all it holds.
  ASSERT_TRUE(set_skill_agent("review", "claude-code", false).ok());
  sync_managed_skill_folders(writer_.host(), {"claude-code"});
  EXPECT_EQ(read(mine / "SKILL.md"), "my own review steps");
  EXPECT_EQ(read(mine / "notes.txt"), "keep me");
}

TEST_F(InjectTest, AUsersRuleFileOfOurNameIsNeitherWrittenNorDeleted) {
  auto p = create_pool("P");
  ASSERT_TRUE(p.ok());
  ASSERT_TRUE(save_pool_persona_file(p->id, "voice.md", "Speak plainly.", std::nullopt).ok());
  ASSERT_TRUE(assign_agent_pool(writer_.host(), "trae", p->id).ok());
  projects_->front().agents = {"trae"};
  const fs::path rule = project_dir_ / ".trae/rules/palimar-persona-trae.md";
  const std::string users = "# my own trae rules\n";
  write(rule, users);

  for (int round = 0; round < 2; ++round)
    EXPECT_EQ(write_persona_rules(writer_.host(), "trae"), 0u);
  EXPECT_EQ(read(rule), users);
  EXPECT_EQ(records_for(rule), 1u);

  // Removing the agent's contract, leaving the project and clearing the project delete
  // only marked files.
  ASSERT_TRUE(inject_project_contracts(writer_, project(), {"trae"}, false).ok());
  ASSERT_TRUE(remove_contract(writer_, "p1", "trae").ok());
  EXPECT_EQ(write_persona_rules(writer_.host(), "trae"), 0u);
  ASSERT_TRUE(remove_all_contracts(writer_, "p1").ok());
  EXPECT_EQ(read(rule), users);

  // Our own file of that name still goes.
  fs::remove(rule);
  projects_->front().agents = {"trae"};
  EXPECT_EQ(write_persona_rules(writer_.host(), "trae"), 1u);
  remove_project_persona_rules(writer_.host(), projects_->front());
  EXPECT_FALSE(fs::exists(rule));
}

}  // namespace palimar::inject::testing
