#include <gtest/gtest.h>

#include "inject/managed_skills.h"
#include "inject/skill_commands.h"
#include "inject/skill_library.h"
#include "inject_fixture.h"

namespace palimar::inject::testing {

TEST_F(InjectTest, SkillFrontMatterReading) {
  write(data() / "skills/review/SKILL.md",
        "---\r\nName: Review\r\n DESCRIPTION : a: b\r\ntriggers: \"x\"\r\nagents: claude-code, , "
        "codex ,claude-code\r\n---"
        " x\r\nBody\r\n");
  auto s = load_skill("review");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->name, "Review");
  EXPECT_EQ(s->description, "a: b");
  EXPECT_EQ(s->triggers, "\"x\"");
  EXPECT_EQ(s->agents, (std::vector<std::string>{"claude-code", "codex", "claude-code"}));
  EXPECT_EQ(s->content, " x\r\nBody\r\n");
  write(data() / "skills/plain/SKILL.md", "just text");
  auto p = load_skill("plain");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "plain");
  EXPECT_EQ(p->content, "just text");
  EXPECT_FALSE(load_skill("../skills/plain"));
}

TEST_F(InjectTest, SkillSaveWritesTheFormatAndKeepsAttachments) {
  SkillView v;
  v.name = "Code Review 助手";
  v.description = "two\nlines";
  v.agents = {"claude-code", "codex"};
  v.content = "\n\n  Steps";
  auto saved = save_skill_folder(v);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->id, "code-review");
  EXPECT_EQ(read(data() / "skills/code-review/SKILL.md"),
            "---\nname: Code Review 助手\ndescription: two lines\ntriggers: \nagents: "
            "claude-code,codex\n---\nSteps");
  write(data() / "skills/code-review/notes.txt", "abc");
  write(data() / "skills/code-review/Skill.MD.bak/inner.txt", "12345");
  auto again = save_skill_folder(*saved);
  ASSERT_TRUE(again.ok());
  ASSERT_EQ(again->files.size(), 2u);
  EXPECT_EQ(again->files[0].name, "notes.txt");
  EXPECT_EQ(again->files[0].size, 3u);
  EXPECT_TRUE(again->files[1].is_dir);
  EXPECT_EQ(again->files[1].size, 5u);
  // A new skill of the same name does not take over the stored one.
  auto clash = save_skill_folder(v);
  ASSERT_TRUE(clash.ok());
  EXPECT_EQ(clash->id, "code-review-2");
  EXPECT_TRUE(fs::exists(data() / "skills/code-review/notes.txt"));
  EXPECT_EQ(derive_skill_id(std::string(60, 'a')), std::string(48, 'a'));
  EXPECT_EQ(derive_skill_id("中文"), "");
  EXPECT_EQ(check_skill_id("../x").error(), "技能 ID 无效");
}

TEST_F(InjectTest, ManagedSkillGoldenText) {
  write(data() / "skills/review/SKILL.md",
        "---\nname: review\ndescription: Code review\ntriggers: review, 审查\nagents: "
        "[\"claude-code\"]\nversion: 2\n---\n\nSteps...\n");
  auto s = load_skill("review");
  ASSERT_TRUE(s);
  EXPECT_EQ(managed_skill_text(*s),
            "---\nname: review\ndescription: \"Code review\"\nversion: 2\n---\n\nSteps...\n");
  write(data() / "skills/q/SKILL.md", "---\ndescription: say \"hi\" C:\\dir\n  more\n---\nBody");
  auto q = load_skill("q");
  ASSERT_TRUE(q);
  EXPECT_EQ(managed_skill_text(*q),
            "---\nname: q\ndescription: \"say 'hi' C:\\\\dir\"\n---\n\nBody");
  EXPECT_EQ(front_matter_description("description: >\n  one\n  two\nx: y"), "one two");
  EXPECT_EQ(front_matter_description("description: |\n  one\n  two"), "one\ntwo");
}

TEST_F(InjectTest, ManagedFoldersFollowAssignmentAndOwnership) {
  fs::create_directories(home() / ".claude");
  const fs::path native = home() / ".claude/skills";
  SkillView v;
  v.id = "review";
  v.name = "Review";
  v.agents = {"claude-code"};
  v.content = "Steps\r\n";
  ASSERT_TRUE(save_skill_folder(v).ok());
  EXPECT_EQ(sync_managed_skill_folders(writer_.host(), {"claude-code"}), 1u);
  EXPECT_EQ(read(native / "palimar-review/.palimar-managed"), "claude-code");
  EXPECT_EQ(sync_managed_skill_folders(writer_.host(), {"claude-code"}),
            0u);  // unchanged bytes are not rewritten
  // User folders, unmarked folders and another agent's managed folder stay.
  write(native / "my-skill/SKILL.md", "mine");
  write(native / "palimar-x/SKILL.md", "no marker");
  write(native / "palimar-other/.palimar-managed", "codex");
  ASSERT_TRUE(set_skill_agent("review", "claude-code", false).ok());
  sync_managed_skill_folders(writer_.host(), {"claude-code"});
  EXPECT_FALSE(fs::exists(native / "palimar-review"));
  EXPECT_TRUE(fs::exists(native / "my-skill"));
  EXPECT_TRUE(fs::exists(native / "palimar-x"));
  EXPECT_TRUE(fs::exists(native / "palimar-other"));
  // An agent whose profile parent folder is missing gets nothing.
  EXPECT_EQ(sync_managed_skill_folders(writer_.host(), {"codex"}), 0u);
  EXPECT_FALSE(fs::exists(home() / ".codex"));
}

TEST_F(InjectTest, SkillCommandsAttachAndRemoveSafely) {
  SkillView v;
  v.id = "s1";
  v.name = "S1";
  ASSERT_TRUE(save_skill_and_sync(writer_, v).ok());
  write(home() / "src/file.txt", "data");
  EXPECT_TRUE(attach_skill_file(writer_, "s1", (home() / "src/file.txt").string()).ok());
  write(home() / "src/Skill.MD", "x");
  EXPECT_EQ(attach_skill_file(writer_, "s1", (home() / "src/Skill.MD").string()).error(),
            "SKILL.md 是技能正文，请直接在编辑器里修改");
  EXPECT_EQ(attach_skill_file(writer_, "s1", (data() / "skills/s1").string()).error(),
            "不能把技能目录自身作为附件");
  EXPECT_EQ(attach_skill_file(writer_, "s1", data().string()).error(),
            "不能把技能目录自身作为附件");
  EXPECT_EQ(attach_skill_file(writer_, "never", (home() / "src/file.txt").string()).error(),
            "技能不存在，请先保存技能");
  EXPECT_FALSE(fs::exists(data() / "skills/never"));
  for (const char* bad : {"", ".", "a/b", "..x"})
    EXPECT_EQ(remove_skill_file(writer_, "s1", bad).error(), "附件名无效") << bad;
  EXPECT_TRUE(fs::exists(data() / "skills/s1/SKILL.md"));
  auto removed = remove_skill_file(writer_, "s1", "file.txt");
  ASSERT_TRUE(removed.ok());
  EXPECT_TRUE((*removed)["files"].empty());
  EXPECT_EQ(remove_skill_file(writer_, "s1", "file.txt").error(), "附件不存在");
  EXPECT_EQ(read_skill("zz").error(), "技能不存在");
  auto list = list_skills();
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 1u);
  std::vector<std::string> keys;
  for (auto it = (*list)[0].begin(); it != (*list)[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "triggers", "agents",
                                            "content", "path", "updatedAt", "files"}));
  EXPECT_TRUE(delete_skill(writer_, "s1").ok());
  EXPECT_FALSE(fs::exists(data() / "skills/s1"));
}

}  // namespace palimar::inject::testing

namespace palimar::inject::testing {

TEST_F(InjectTest, ManagedSkillWithStackedFrontMatter) {
  write(data() / "skills/two/SKILL.md",
        "---\na: 1\n---\n---\nkeep: yes\ndescription: second\ntriggers: t\n---\n\nBody\n");
  auto s = load_skill("two");
  ASSERT_TRUE(s);
  EXPECT_EQ(managed_skill_text(*s),
            "---\nname: two\ndescription: \"second\"\nkeep: yes\n---\n\nBody\n");
}

}  // namespace palimar::inject::testing
