#include <gtest/gtest.h>

#include "common/text.h"
#include "inject/global_persona.h"
#include "inject/injection_records.h"
#include "inject/persona_library.h"
#include "inject/persona_pools.h"
#include "inject/persona_rules.h"
#include "inject/pool_commands.h"
#include "inject/task_personas.h"
#include "inject/text_builders.h"
#include "inject_fixture.h"

namespace palimar::inject::testing {

TEST_F(InjectTest, MemoryTemplateGolden) {
  EXPECT_EQ(
      memory_template("Claude Code"),
      "# Claude Code · 专属记忆（可选）\n"
      "\n"
      "> 本文件只记录 Claude Code 自己的长期偏好，不定义共享人设，也不会覆盖池子里的共享人设。\n"
      "> 共享人设优先级更高；不要在这里重复或改写共享身份。\n"
      "\n"
      "## 我自己的偏好\n"
      "- \n"
      "\n"
      "## 我容易犯的错\n"
      "- \n"
      "\n"
      "## 这个 Agent 的习惯\n"
      "- \n");
}

TEST_F(InjectTest, PoolLifecycleAndMemoryFollowsAgent) {
  auto a = create_pool(" Alpha ");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->name, "Alpha");
  auto b = create_pool("Beta");
  ASSERT_TRUE(b.ok());
  EXPECT_NE(a->id, b->id);
  EXPECT_EQ(create_pool(std::string(41, 'x')).error(), "人设池名称请控制在 40 字以内");
  EXPECT_TRUE(validate_pool_name(common::replace_all(std::string(40, 'x'), "x", "中")).ok());
  EXPECT_EQ(create_pool("  ").error(), "人设池名称不能为空");

  ASSERT_TRUE(assign_agent_pool(writer_.host(), "claude-code", a->id));
  const fs::path mem_a = pool_dir_path(a->id) / "agent-claude-code.md";
  EXPECT_EQ(read(mem_a), memory_template("Claude Code"));
  write(pool_dir_path(b->id) / "agent-claude-code.md", "B text\n");
  write(mem_a, "A text\n\n");
  auto assigned = assign_agent_pool(writer_.host(), "claude-code", b->id);
  ASSERT_TRUE(assigned.ok());
  const auto& views = *assigned;
  EXPECT_FALSE(fs::exists(mem_a));
  EXPECT_EQ(read(pool_dir_path(b->id) / "agent-claude-code.md"),
            "B text\n\n---\n\n<!-- palimar:merge 人设池转移合并 -->\n\nA text\n");
  ASSERT_EQ(views.size(), 2u);
  EXPECT_TRUE(views[0].agents.empty());
  EXPECT_EQ(views[1].agents, (std::vector<std::string>{"claude-code"}));
  // Leaving every pool moves the memory file to the backups.
  ASSERT_TRUE(assign_agent_pool(writer_.host(), "claude-code", std::nullopt));
  EXPECT_FALSE(fs::exists(pool_dir_path(b->id) / "agent-claude-code.md"));
  EXPECT_TRUE(load_persona_pools()[1].agents.empty());
  EXPECT_TRUE(delete_pool(a->id).ok());
  EXPECT_EQ(delete_pool(a->id).error(), "人设池不存在");
}

TEST_F(InjectTest, PoolDocumentsSaveMergeAndNames) {
  auto p = create_pool("P");
  ASSERT_TRUE(p.ok());
  auto e = save_pool_persona_file(p->id, "a/notes", "v1", std::nullopt);
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->name, "notes.md");
  EXPECT_EQ(save_pool_persona_file(p->id, "x..md", "v", std::nullopt).error(), "文件名无效");
  // A stale base and a different content keep both texts.
  ASSERT_TRUE(save_pool_persona_file(p->id, "notes.md", "mine\n", std::string("v0")).ok());
  EXPECT_EQ(read(pool_dir_path(p->id) / "notes.md"),
            "mine\n\n---\n\n<!-- palimar:merge 双向合并保留，请人工整理 -->\n## 外部 / Agent "
            "写入内容\n\nv1\n");
  EXPECT_EQ(load_pool_persona("nope", "notes.md").error(), "人设池不存在");
  EXPECT_TRUE(delete_pool_persona_file(p->id, "absent.md").ok());
}

TEST_F(InjectTest, DamagedPoolsFileIsSetAside) {
  write(data() / "personas/pools.json", "{\"pools\": [ broken");
  EXPECT_TRUE(load_persona_pools().empty());
  ASSERT_TRUE(create_pool("New").ok());
  bool kept = false;
  for (const auto& entry : fs::directory_iterator(data() / "personas"))
    if (entry.path().filename().string().starts_with("pools.json.broken-")) kept = true;
  EXPECT_TRUE(kept);
  EXPECT_EQ(load_persona_pools().size(), 1u);
}

TEST_F(InjectTest, GatherSeparatesOwnAndOthersMemory) {
  auto p = create_pool("P");
  ASSERT_TRUE(p.ok());
  ASSERT_TRUE(assign_agent_pool(writer_.host(), "a/b", p->id));
  ASSERT_TRUE(assign_agent_pool(writer_.host(), "codex", p->id));
  write(pool_dir_path(p->id) / "memory.MD", "- shared");
  write(pool_dir_path(p->id) / "style.md", "be brief");
  write(pool_dir_path(p->id) / ".md", "no ext");
  write(pool_dir_path(p->id) / "assets/pic.png", "png");
  auto docs = gather_pool_documents(load_persona_pools(), "a/b");
  ASSERT_EQ(docs.size(), 1u);
  ASSERT_EQ(docs[0].own_memory.size(), 1u);
  EXPECT_TRUE(docs[0].own_memory[0].ends_with("agent-a-b.md"));
  EXPECT_EQ(docs[0].shared_memory.size(), 1u);
  EXPECT_EQ(docs[0].persona_docs.size(), 1u);
  EXPECT_EQ(docs[0].attachments.size(), 1u);
}

TEST_F(InjectTest, TextBuildersBudgetsAndRedaction) {
  const std::string t1200(1200, 'x');
  EXPECT_EQ(truncate_skill_text(t1200, 1200), t1200);
  EXPECT_EQ(truncate_skill_text(t1200 + "y", 1200),
            t1200 + "\n…（技能内容过长已截断，完整内容见文件）");
  write(data() / "doc.md", "  " + common::replace_all(std::string(1201, 'x'), "x", "中") + "  ");
  EXPECT_EQ(*read_text_truncated(data() / "doc.md"),
            common::replace_all(std::string(1200, 'x'), "x", "中") +
                "\n\n…（内容过长已截断，请直接打开文件读取剩余部分）");
  const std::string text = "a ghp_" + std::string(20, 'A') + " b sk-ant-" + std::string(16, 'k') +
                           " c AKIA" + std::string(16, 'B') + "tail d sk-proj-" +
                           std::string(24, 'p') + "-x e sk-" + std::string(22, 'z') +
                           " f ghp_short";
  EXPECT_EQ(redact_secrets(text),
            "a [REDACTED] b [REDACTED] c [REDACTED]tail d [REDACTED] e [REDACTED] f ghp_short");
}

TEST_F(InjectTest, MemorySectionPinsAndBody) {
  PoolDocuments docs;
  write(data() / "m/memory.md",
        "## Pinned\n- first pinned line\n- abc\n## Other\n- not pinned\n- [pin][pin]four\n");
  write(data() / "m/agent-x.md",
        "- 【置顶】first pinned line\n- (pin) second own line\n- (pin) third own line\n");
  docs.shared_memory = {(data() / "m/memory.md").string()};
  docs.own_memory = {(data() / "m/agent-x.md").string()};
  // The own file's quota is one line, taken by a duplicate of a shared line.
  const std::string s = render_memory_section(docs);
  EXPECT_EQ(s,
            "**置顶记忆**\n- first pinned line\n- four\n**长期记忆按需读取**（不要全盘搜索）\n- `" +
                docs.shared_memory[0] + "`\n- `" + docs.own_memory[0] + "`\n");
  write(data() / "m/t.md", memory_template("X"));
  EXPECT_FALSE(memory_file_body(data() / "m/t.md"));
  write(data() / "m/t.md", common::replace_all(memory_template("X"), "## 我容易犯的错\n- ",
                                               "## 我容易犯的错\n- 太急"));
  EXPECT_EQ(*memory_file_body(data() / "m/t.md"), "- 太急");
}

TEST_F(InjectTest, GlobalPersonaMergeRules) {
  const std::string block =
      std::string(kGlobalPersonaStart) + "\nX\n" + std::string(kGlobalPersonaEnd);
  EXPECT_FALSE(merge_global_persona_block("user text\n", ""));
  EXPECT_EQ(*merge_global_persona_block("\n\n  user\n", block), block + "\n\n" + "user\n");
  EXPECT_EQ(*merge_global_persona_block("above\n\n" + block + "\n\nbelow\n", block + "2"),
            block + "2\n\nabove\n\nbelow\n");
  // Markers that do not pair up leave the file as it is.
  EXPECT_FALSE(
      merge_global_persona_block(std::string(kGlobalPersonaStart) + "\nold to end", block));
  // An end marker before any block is the user's.
  EXPECT_EQ(*merge_global_persona_block(std::string(kGlobalPersonaEnd) + "\nmine\n" + block + "\n",
                                        block + "2"),
            block + "2\n\n" + std::string(kGlobalPersonaEnd) + "\nmine");
  EXPECT_EQ(*merge_global_persona_block(block + "\n", ""), "");
  // A marker quoted in the middle of a line is the user's text.
  const std::string quoted = "see " + std::string(kGlobalPersonaStart) + " here\n";
  EXPECT_EQ(*merge_global_persona_block(quoted, block), block + "\n\n" + quoted);
}

TEST_F(InjectTest, GlobalPersonaFollowsAssignment) {
  fs::create_directories(home() / ".claude");
  const fs::path global = home() / ".claude/CLAUDE.md";
  write(global, "My own rules\n");
  auto p = create_pool("Reviewer");
  ASSERT_TRUE(p.ok());
  ASSERT_TRUE(assign_agent_pool(writer_.host(), "claude-code", p->id));
  write(pool_dir_path(p->id) / "persona.md", "Be strict. token ghp_" + std::string(24, 'Q'));
  EXPECT_EQ(inject_global_persona(writer_.host(), {"claude-code", "claude-code"}), 1u);
  const std::string text = read(global);
  EXPECT_TRUE(text.starts_with(std::string(kGlobalPersonaStart) +
                               "\n## Palimar 常驻人设与技能（自动生成）\n"));
  EXPECT_NE(text.find("**你的身份：Reviewer**"), std::string::npos);
  EXPECT_NE(text.find("[REDACTED]"), std::string::npos);
  EXPECT_TRUE(text.ends_with(std::string(kGlobalPersonaEnd) + "\n\nMy own rules\n"));
  EXPECT_EQ(inject_global_persona(writer_.host(), {"claude-code"}), 0u);
  ASSERT_TRUE(assign_agent_pool(writer_.host(), "claude-code", std::nullopt));
  EXPECT_EQ(inject_global_persona(writer_.host(), {"claude-code"}), 1u);
  EXPECT_EQ(read(global), "My own rules\n");
  bool meta = false;
  for (const auto& e : fs::directory_iterator(data() / "injected/backups"))
    if (e.path().filename().string().starts_with("global-claude-code-") &&
        e.path().string().ends_with(".meta.json"))
      meta = true;
  EXPECT_TRUE(meta);
  // A file that is not UTF-8 text is not rewritten.
  ASSERT_TRUE(assign_agent_pool(writer_.host(), "claude-code", p->id));
  write(global, "\xff\xfe bytes");
  EXPECT_EQ(inject_global_persona(writer_.host(), {"claude-code"}), 0u);
  EXPECT_EQ(read(global), "\xff\xfe bytes");
}

TEST_F(InjectTest, SoulFileKeepsFrontMatter) {
  fs::create_directories(home() / ".workbuddy");
  const fs::path soul = home() / ".workbuddy/SOUL.md";
  write(soul, "---\nk: v\n---\n\n" + std::string(kGlobalPersonaStart) + "\nold\n" +
                  std::string(kGlobalPersonaEnd));
  EXPECT_EQ(inject_global_persona(writer_.host(), {"workbuddy"}), 1u);
  EXPECT_EQ(read(soul), "---\nk: v\n---");
}

TEST_F(InjectTest, PersonaRuleFilesFollowProjectsAndRecords) {
  auto p = create_pool("P");
  ASSERT_TRUE(p.ok());
  ASSERT_TRUE(assign_agent_pool(writer_.host(), "cursor", p->id));
  ASSERT_TRUE(assign_agent_pool(writer_.host(), "trae", p->id));
  projects_->front().agents = {"cursor"};
  EXPECT_EQ(write_persona_rules(writer_.host(), "claude-code"), 0u);
  EXPECT_EQ(write_persona_rules(writer_.host(), "cursor"), 1u);
  const fs::path mdc = project_dir_ / ".cursor/rules/palimar-persona-cursor.mdc";
  EXPECT_TRUE(read(mdc).starts_with(
      "---\ndescription: \"Palimar 常驻人设\"\nalwaysApply: true\n---\n\n<!-- palimar:persona-rule "
      "v1 -->\n# Palimar 常驻人设 · Cursor\n"));
  EXPECT_EQ(write_persona_rules(writer_.host(), "cursor"), 0u);
  // trae is not listed but its newest non-skipped record in the project is a write.
  ASSERT_TRUE(
      append_injection_records(
          make_injection_record("trae", "Trae", (project_dir_ / ".trae/rules/ostrand.md").string(),
                                "created", ""))
          .ok());
  ASSERT_TRUE(
      append_injection_records(
          make_injection_record("trae", "Trae", (project_dir_ / ".trae/rules/ostrand.md").string(),
                                "skipped", ""))
          .ok());
  EXPECT_EQ(write_persona_rules(writer_.host(), "trae"), 1u);
  EXPECT_TRUE(read(project_dir_ / ".trae/rules/palimar-persona-trae.md")
                  .starts_with("<!-- palimar:persona-rule v1 -->"));
  ASSERT_TRUE(
      append_injection_records(
          make_injection_record("trae", "Trae", (project_dir_ / ".trae/rules/ostrand.md").string(),
                                "removed", ""))
          .ok());
  EXPECT_EQ(write_persona_rules(writer_.host(), "trae"), 1u);
  EXPECT_FALSE(fs::exists(project_dir_ / ".trae/rules/palimar-persona-trae.md"));
  EXPECT_TRUE(record_file_inside_project(project_dir_.string() + "/X",
                                         common::to_upper(project_dir_.string())));
  EXPECT_FALSE(
      record_file_inside_project(project_dir_.string() + "-sibling/X", project_dir_.string()));
  remove_project_persona_rules(writer_.host(), projects_->front());
  EXPECT_FALSE(fs::exists(mdc));
}

TEST_F(InjectTest, TaskPersonaNormalisesAndSurvivesDamage) {
  auto stored = store_task_persona("t1", {"  hello  ", {"b", " ", "a", "b"}});
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(*stored, (TaskPersona{"hello", {"a", "b"}}));
  EXPECT_EQ(task_persona_for_todo("t1"), *stored);
  EXPECT_EQ(common::dump_json(*get_task_persona("none")), "{\"content\":\"\",\"skillIds\":[]}");
  ASSERT_TRUE(store_task_persona("t1", {"", {" "}}).ok());
  EXPECT_TRUE(load_task_personas().empty());
  EXPECT_FALSE(parse_task_persona(Json{{"content", "x"}}).ok());
  write(task_personas_file_path(), "{\"t9\": {\"content\": 1}}");
  ASSERT_TRUE(store_task_persona("t2", {"x", {}}).ok());
  bool kept = false;
  for (const auto& e : fs::directory_iterator(data()))
    if (e.path().filename().string().starts_with("task-personas.json.broken-")) kept = true;
  EXPECT_TRUE(kept);
}

TEST_F(InjectTest, PersonaLibraryCommands) {
  auto saved = save_persona("sub/notes", "hello");
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ((*saved)["name"], "notes.md");
  EXPECT_EQ(save_persona("..", "x").error(), "文件名无效");
  EXPECT_EQ(*read_persona("notes.md"), OrderedJson("hello"));
  write(data() / "personas/x.json", "{}");
  write(data() / "personas/A.MD", "a");
  write(home() / "report.pdf", "pdf");
  auto first = attach_persona((home() / "report.pdf").string());
  auto second = attach_persona((home() / "report.pdf").string());
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ((*first)["name"], "report.pdf");
  EXPECT_NE((*second)["name"], "report.pdf");
  EXPECT_TRUE((*second)["name"].get<std::string>().ends_with(".pdf"));
  auto list = list_personas();
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list->size(), 4u);
  EXPECT_TRUE(delete_persona("report.pdf").ok());
  EXPECT_FALSE(fs::exists(data() / "personas/assets/report.pdf"));
  EXPECT_EQ(*delete_persona("nowhere.md"), OrderedJson(nullptr));
  EXPECT_EQ(attach_persona((home() / "missing").string()).error(), "附件不存在");
}

TEST_F(InjectTest, PoolAttachmentLimit) {
  auto p = create_pool("P");
  ASSERT_TRUE(p.ok());
  const fs::path big = home() / "big.bin";
  {
    std::ofstream f(big, std::ios::binary);
    f.seekp(static_cast<std::streamoff>(kMaxAttachmentBytes) - 1);
    f.put('x');
  }
  EXPECT_TRUE(attach_pool_persona(writer_, p->id, big.string()).ok());
  {
    std::ofstream f(big, std::ios::binary | std::ios::app);
    f.put('y');
  }
  EXPECT_EQ(attach_pool_persona(writer_, p->id, big.string()).error(), "附件超过 20MB 限制");
  EXPECT_EQ(attach_pool_persona(writer_, "nope", big.string()).error(), "人设池不存在");
}

}  // namespace palimar::inject::testing
