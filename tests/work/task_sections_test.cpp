// The sections a dispatched todo's task text takes from the instruction material, and the
// gateway addresses its launch script sets.
#include "work/task_sections.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "inject/persona_pools.h"
#include "inject/skill_library.h"
#include "support/secret_shapes.h"
#include "work_fixture.h"

namespace palimar::work {
namespace {

using testing::WorkTest;

inject::SkillView skill(const std::string& name, const std::string& content) {
  inject::SkillView s;
  s.name = name;
  s.content = content;
  s.path = "/skills/" + name + "/SKILL.md";
  return s;
}

constexpr std::string_view kCutNote = "\n…（技能内容过长已截断，完整内容见文件）";

TEST_F(WorkTest, TaskSkillsAreInlinedWithinTheirBudgetOrListedByFile) {
  // 2000 characters of two bytes each: the budget counts characters, not bytes.
  std::string long_text;
  for (int i = 0; i < 2000; ++i) long_text += "é";
  const std::vector<inject::SkillView> skills = {skill("A", long_text), skill("B", long_text),
                                                 skill("C", long_text)};
  const std::string compact = render_task_skills(skills, true);
  const std::string first = common::truncate_code_points(long_text, 1200) + std::string(kCutNote);
  const size_t left = 2400 - common::count_code_points(first);
  const std::string second = common::truncate_code_points(long_text, left) + std::string(kCutNote);
  EXPECT_EQ(compact, "\n本任务技能（精简版；完整内容在 Palimar 技能库）：\n\n【A】\n" + first +
                         "\n\n【B】\n" + second + "\n");  // C: the budget is spent

  const std::vector<inject::SkillView> short_ones = {skill("A", "  do a  "), skill("B", "do b")};
  EXPECT_EQ(render_task_skills(short_ones, true),
            "\n本任务技能（精简版；完整内容在 Palimar 技能库）：\n\n【A】\ndo a\n\n【B】\ndo b\n");
  EXPECT_EQ(render_task_skills(short_ones, false),
            "\n本任务技能（按需读取对应文件，不要全文抄进回答）：\n- A：/skills/A/SKILL.md\n- "
            "B：/skills/B/SKILL.md\n");
  EXPECT_EQ(render_task_skills({}, true), "");
  EXPECT_EQ(render_task_skills({}, false), "");
}

TEST_F(WorkTest, ExecutorSkillsAndPoolPersonasAreTheExecutorsOwnAndRedacted) {
  const std::string secret = palimar::testing::secret_shapes().front().text;
  std::vector<inject::SkillView> library = {skill("Review", "x"), skill("Ship", "y"),
                                            skill("Other", "z")};
  library[0].agents = {"codex"};
  library[0].description = "uses " + secret;
  library[1].agents = {"claude-code", "codex"};
  library[2].agents = {"claude-code"};
  EXPECT_EQ(render_executor_skills("codex", library),
            "\n已分配技能（任务命中触发词时先读取对应 SKILL.md "
            "再执行；完整内容在文件里，不要一次加载全部）：\n- Review：uses "
            "[REDACTED]（/skills/Review/SKILL.md）\n- Ship：无描述（/skills/Ship/SKILL.md）\n");
  EXPECT_EQ(render_executor_skills("opencode", library), "");

  EXPECT_EQ(render_executor_personas("codex"), "");  // no pool assigned
  auto pool = inject::create_pool("Pool");
  ASSERT_TRUE(pool);
  ASSERT_TRUE(inject::save_pool_persona_file(pool->id, "voice.md", "Talk plainly. " + secret,
                                             std::nullopt));
  ASSERT_TRUE(inject::save_pool_persona_file(pool->id, "habits.md", "Test first.", std::nullopt));
  ASSERT_TRUE(inject::assign_agent_pool(inject::default_inject_host(), "codex", pool->id));
  const std::string section = render_executor_personas("codex");
  EXPECT_TRUE(section.starts_with(
      "\n本次任务人设（来自 "
      "Palimar；说话方式、决策方式和工作习惯必须遵循，优先于项目通用偏好）：\n"))
      << section;
  EXPECT_NE(section.find("Talk plainly. [REDACTED]"), std::string::npos) << section;
  EXPECT_NE(section.find("Test first."), std::string::npos) << section;
  EXPECT_EQ(section.find(secret), std::string::npos);
  EXPECT_TRUE(section.ends_with("\n"));
  EXPECT_EQ(render_executor_personas("opencode"), "");
}

TEST_F(WorkTest, GatewayUrlsFollowThePortTheProjectAndTheTakeover) {
  store::Project app;
  app.id = "P-App 1";
  app.name = "app";
  store::Project named;
  named.name = "Named Only";
  const std::vector<store::Project> projects = {app, named};
  gateway::HijackState off;

  EXPECT_FALSE(gateway_urls_for_project("app", std::nullopt, projects, off, "tok"));
  EXPECT_FALSE(gateway_urls_for_project("app", 0, projects, off, "tok"));
  EXPECT_FALSE(gateway_urls_for_project("nope", 8080, projects, off, "tok"));

  auto urls = gateway_urls_for_project("app", 8080, projects, off, "tok");
  ASSERT_TRUE(urls);
  EXPECT_EQ(urls->openai_base, "http://127.0.0.1:8080/p/p-app-1/v1");
  EXPECT_EQ(urls->anthropic_base, "http://127.0.0.1:8080/p/p-app-1");
  EXPECT_EQ(urls->report_token, "tok");
  auto by_name = gateway_urls_for_project("Named Only", 8080, projects, off, "tok");
  ASSERT_TRUE(by_name);
  EXPECT_EQ(by_name->anthropic_base, "http://127.0.0.1:8080/p/named-only");

  struct Case {
    std::vector<gateway::HijackEntry> entries;
    std::string anthropic;
  };
  const Case cases[] = {
      {{}, ""},
      {{{"f", "OPENAI_BASE_URL", "o", "http://127.0.0.1:80/x", "s", "env"},
        {"f", "ANTHROPIC_BASE_URL", "o", "http://127.0.0.1:80/r/anthropic", "s", "env"}},
       "http://127.0.0.1:80/p/p-app-1/r/anthropic"},
      {{{"f", "ANTHROPIC_BASE_URL", "o", "http://127.0.0.1:80/r", "", "env"},
        {"f", "ANTHROPIC_BASE_URL", "o", "http://127.0.0.1:80/r2", "s", "env"}},
       "http://127.0.0.1:80/p/p-app-1/r2"},  // an entry without a slug is passed over
      {{{"f", "ANTHROPIC_BASE_URL", "o", "http://127.0.0.1:8080/r", "s", "env"}}, ""},
      {{{"f", "ANTHROPIC_BASE_URL", "o", "https://api.example.com", "s", "env"}}, ""},
  };
  for (const Case& c : cases) {
    gateway::HijackState on;
    on.enabled = true;
    on.entries = c.entries;
    auto taken = gateway_urls_for_project("app", 80, projects, on, "tok");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->openai_base, "");
    EXPECT_EQ(taken->anthropic_base, c.anthropic);
  }
}

}  // namespace
}  // namespace palimar::work
