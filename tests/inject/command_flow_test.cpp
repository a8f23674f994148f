/*
 * Drives the skill, pool and contract commands through a shared ContractWriter and checks the
 * files they leave behind. The fixture tests change a skill or pool, then read the global
 * instruction file, the skills folder and the context file straight from disk. The refusal test
 * changes the host's answers between calls to find out which check speaks first. The registry test
 * uses its own home and writer, and passes them to the project store through a small hooks type.
 */
#include <gtest/gtest.h>

#include "inject/contract_commands.h"
#include "inject/global_persona.h"
#include "inject/pool_commands.h"
#include "inject/skill_commands.h"
#include "inject_fixture.h"

namespace palimar::inject::testing {

// Skill and pool commands re-render the agents concerned before they answer: the native
// skills folder and the agent's global instruction file follow every change.
TEST_F(InjectTest, SkillAndPoolChangesReachAgentFiles) {
  fs::create_directories(home() / ".claude");
  const fs::path global = home() / ".claude/CLAUDE.md";
  SkillView v;
  // The id stays empty here, so save_skill chooses one and returns it; the folder name is built
  // from that id.
  v.name = "Review";
  v.description = "Code review";
  v.agents = {"claude-code"};
  v.content = "Steps";
  auto saved = save_skill(writer_, v);
  ASSERT_TRUE(saved.ok());
  const std::string id = (*saved)["id"];
  EXPECT_TRUE(fs::exists(home() / ".claude/skills" / ("palimar-" + id) / "SKILL.md"));
  EXPECT_NE(read(global).find("- **Review**：Code review"), std::string::npos);
  EXPECT_NE(read(data() / "agents/claude-code.md").find("Review"), std::string::npos);

  // The last argument false takes the skill away from the agent, and the rendered skill folder
  // goes with it.
  ASSERT_TRUE(assign_skill_agent(writer_, id, "claude-code", false).ok());
  EXPECT_FALSE(fs::exists(home() / ".claude/skills" / ("palimar-" + id)));
  EXPECT_FALSE(fs::exists(global));  // the block was all the file held

  // Creating a pool takes no writer; the agent files change once the pool is assigned.
  auto pool = create_persona_pool("Guide");
  ASSERT_TRUE(pool.ok());
  const std::string pool_id = (*pool)["id"];
  auto views = assign_persona_pool(writer_, "claude-code", pool_id);
  ASSERT_TRUE(views.ok());
  EXPECT_NE(read(global).find("**你的身份：Guide**"), std::string::npos);
  ASSERT_TRUE(save_pool_persona(writer_, pool_id, "voice", "Speak plainly.", std::nullopt).ok());
  EXPECT_NE(read(global).find("Speak plainly."), std::string::npos);
  ASSERT_TRUE(rename_persona_pool(writer_, pool_id, "Mentor").ok());
  EXPECT_NE(read(global).find("**你的身份：Mentor**"), std::string::npos);
  // The pool is still assigned when it is deleted. Its block must go too, and since nothing else
  // is in the global file, the file goes as well.
  ASSERT_TRUE(delete_persona_pool(writer_, pool_id).ok());
  EXPECT_FALSE(fs::exists(global));
  auto synced = sync_persona_projects(writer_);
  ASSERT_TRUE(synced.ok());
  EXPECT_EQ(*synced, OrderedJson(0));
}

TEST_F(InjectTest, GlobalFileBehindALinkStaysALink) {
  fs::create_directories(home() / ".claude");
  write(home() / "dotfiles/CLAUDE.md", "mine\n");
  // Replacing the path itself would turn the link into a plain file and leave the linked file with
  // its old text. The block must therefore land in the target, ahead of the user's line.
  fs::create_symlink(home() / "dotfiles/CLAUDE.md", home() / ".claude/CLAUDE.md");
  SkillView v;
  v.id = "s";
  v.name = "S";
  v.agents = {"claude-code"};
  ASSERT_TRUE(save_skill(writer_, v).ok());
  EXPECT_TRUE(fs::is_symlink(home() / ".claude/CLAUDE.md"));
  EXPECT_TRUE(read(home() / "dotfiles/CLAUDE.md").starts_with(std::string(kGlobalPersonaStart)));
  EXPECT_TRUE(read(home() / "dotfiles/CLAUDE.md").ends_with("mine\n"));
}

// The setups overlap to fix the order of the checks. The directory stays missing throughout, yet
// with manage off and three children the permission message wins, and with manage on again the
// container message wins. The missing directory is reported only when neither of those applies.
TEST_F(InjectTest, InjectCommandRefusals) {
  projects_->front().path = (home() / "gone").string();
  EXPECT_EQ(inject_contract(writer_, "p1", {"codex"}, false).error(),
            "项目目录不存在：" + (home() / "gone").string());
  host_->manage = false;
  host_->children = 3;
  EXPECT_EQ(inject_contract(writer_, "p1", {"codex"}, false).error(),
            "权限未授予：管理项目与账本。请在设置中开启「管理项目与账本」后重试。");
  host_->manage = true;
  EXPECT_EQ(
      inject_contract(writer_, "p1", {"codex"}, false).error(),
      "这是容器目录，记账/注入/导入已暂停。请在项目页选择「仍然保留」或移除后登记具体子项目。");
}

}  // namespace palimar::inject::testing

#include "store/project.h"
#include "store/project_hooks.h"
#include "store/project_registry.h"

namespace palimar::inject::testing {

// Registration and removal in the project registry reach the real injection through the
// injection's own steps.
TEST(RegistryHooks, AddProjectWritesAndRemoveProjectStripsTheContract) {
  // Declared first so that it is destroyed last, after the writer and the hooks that work inside
  // it.
  palimar::testing::TempHome home;
  fs::create_directories(home.data_dir() / "injected/backups");
  const fs::path dir = home.path() / "code" / "app";
  fs::create_directories(dir);
  ContractWriter writer;
  // The registry's injection steps on the real writer; nothing else.
  struct Injecting : store::QuietProjectHooks {
    explicit Injecting(ContractWriter& writer) : writer(writer) {}
    Result<std::vector<store::ContractOutcome>> inject_project_contracts(
        const store::Project& p, const std::vector<std::string>& agents,
        bool force) const override {
      return inject_registered_project(writer, p, agents, force);
    }
    void strip_project_contracts(const store::Project& p) const override {
      strip_registered_project(writer, p);
    }
    // A reference, so the const overrides can still pass on a mutable writer. The writer must
    // outlive the hooks, which the order of declaration ensures.
    ContractWriter& writer;
  } hooks(writer);
  auto added = store::add_project(hooks, dir.string());
  ASSERT_TRUE(added.ok()) << added.error();
  // No agent was named at registration, so the project gets the universal one, and the contract
  // carries its display name.
  EXPECT_EQ((*added)["agents"], OrderedJson::array({"__universal__"}));
  auto text = common::read_file(dir / "AGENTS.md");
  ASSERT_TRUE(text.ok());
  EXPECT_TRUE(text->starts_with("<!-- ostrand:contract v5 -->"));
  EXPECT_NE(text->find("\"agent\":\"通用契约\""), std::string::npos);
  ASSERT_TRUE(store::remove_project(hooks, (*added)["id"].get<std::string>()).ok());
  EXPECT_FALSE(fs::exists(dir / "AGENTS.md"));
  // Refreshes on this writer must end before the writer and the temporary home are destroyed. The
  // render cache is not tied to either object, so it is reset to keep later tests independent.
  wait_for_contract_refreshes(writer);
  reset_context_render_cache();
}

}  // namespace palimar::inject::testing
