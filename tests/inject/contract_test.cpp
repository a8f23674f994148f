/*
 * Tests the contract block from its text to its life inside a project's instruction files.
 * Rendering is compared with a golden copy, and the finder is checked for the exact bytes it
 * returns. The later tests inject, refresh, remove and strip that block around user text. An agent
 * id leads to one or more target files, several agents can share AGENTS.md, and injection keeps
 * records that a later refresh can use. Nearly all checks read the files back, because keeping the
 * user's bytes is the main rule.
 */
#include <gtest/gtest.h>

#include "common/text.h"
#include "inject/contract.h"
#include "inject/contract_commands.h"
#include "inject/contract_ops.h"
#include "inject/injection_records.h"
#include "inject/persona_rules.h"
#include "inject/skill_library.h"
#include "inject_fixture.h"

namespace palimar::inject::testing {

namespace {

// The complete version 5 text for a project named Demo and the universal agent, ending in a
// newline. Any change to the rendered wording must be made here too, byte for byte. The agent's
// display name occurs once, in the JSON example, so other tests can derive an agent's text by
// replacing it.
const char* const kDemoUniversal =
    "<!-- ostrand:contract v5 -->\n"
    "## Ostrand 记账契约（自动记录 · v5）\n"
    "\n"
    "> 本段由 Palimar 维护，为 `Demo` 建立记录契约；请保留标记行。\n"
    "\n"
    "**会话开始时**\n"
    "\n"
    "- 只有任务含 `todo:<id>` 或用户明确要求接手时，才读取 `~/.ostrand/inbox/Demo.md` 与 "
    "`~/.ostrand/inbox/Demo.todos.md` 各一次；普通对话不读任何文件。\n"
    "- 人设、记忆和技能由 Palimar 常驻写入全局指令或项目规则，拖拽分配后立即生效，与是否执行 "
    "Palimar "
    "任务无关；不要为找它们搜索用户目录。\n"
    "\n"
    "**完成时（只写一次）**\n"
    "\n"
    "- 有 `todo:<id>`：只在项目根目录写 `.palimar/todo-<id>.json`，内容 "
    "`{\"status\":\"done\",\"summary\":\"一句话结果\"}`。Palimar 会自动把它合并成 "
    "`todo_update`，不要重复写账本。\n"
    "- 普通任务：向 `~/.ostrand/ledger.jsonl` 追加一行 "
    "`{\"type\":\"agent_record\",\"timestamp\":\"ISO8601\",\"project\":\"Demo\",\"agent\":"
    "\"通用契约\",\"summary\":"
    "\"一句话结果\"}`。\n"
    "- 账本追加只执行一次；命令没有输出也算成功，不要重复追加，也不要用 Set-Content 覆盖。\n"
    "- "
    "尽量把任务结果和账本记录放在相邻的两次写入里；不要做额外检查（Test-"
    "Path、列目录、读上下文）。\n"
    "- 版本号、改动行数和文件数由 Palimar 自动补全；不要为此执行 git 统计命令。\n"
    "- 不要自行 commit / push / release；不要写入、读取或上传任何密钥。\n"
    "\n"
    "没有实质产出时不写记录，不要编造未发生的操作。\n"
    "<!-- /ostrand:contract -->\n";

// A version 4 block: no end marker, closed by the sentence of that version.
const std::string kOldBlock =
    "<!-- ostrand:contract v4 -->\nold\n没有实质性产出时不要写记录，不要编造未发生的操作。\n";

}  // namespace

TEST_F(InjectTest, ContractGoldenTextForUniversalAndCursorTargets) {
  EXPECT_EQ(render_contract("Demo", universal_target()), kDemoUniversal);
  const auto cursor = contract_targets_for_agent(writer_.host(), "cursor");
  ASSERT_EQ(cursor.size(), 1u);
  EXPECT_EQ(cursor[0].file, ".cursor/rules/ostrand.mdc");
  // The .mdc target gets front matter ahead of the start marker. After it the block equals the
  // universal text except for the agent name, while the codex block begins with the marker at
  // once.
  const std::string mdc = render_contract("Demo", cursor[0]);
  const std::string front =
      "---\ndescription: Ostrand 自动记账契约（由 Palimar 注入）\nalwaysApply: true\n---\n\n";
  ASSERT_TRUE(mdc.starts_with(front));
  EXPECT_EQ(mdc.substr(front.size()), common::replace_all(kDemoUniversal, "通用契约", "Cursor"));
  EXPECT_TRUE(render_contract("Demo", contract_targets_for_agent(writer_.host(), "codex")[0])
                  .starts_with("<!-- ostrand:contract v5"));
}

TEST_F(InjectTest, ContractJsonExampleEscapesNames) {
  // One name takes three forms: the quote and backslash are escaped in the JSON example, kept as
  // typed in the prose, and each replaced by an underscore in the inbox path.
  const std::string text = render_contract("a\"b\\c", universal_target());
  EXPECT_NE(text.find("\"project\":\"a\\\"b\\\\c\""), std::string::npos);
  EXPECT_NE(text.find("为 `a\"b\\c` 建立"), std::string::npos);  // prose keeps the name as typed
  EXPECT_NE(text.find("inbox/a_b_c.md"), std::string::npos);
}

TEST_F(InjectTest, FindBlockHonoursVersionsAndLineStarts) {
  struct Case {
    std::string text;
    bool found;
    std::string inside;
  };
  // The closing sentence of version 4 is worded differently from that of version 5. With no end
  // marker, it is what tells the finder where the old block stops.
  const std::string old_sentence = "没有实质性产出时不要写记录，不要编造未发生的操作。";
  // A marker counts at the start of a line, so the one quoted in prose is ignored. A byte order
  // mark before the first line does not hide it, but stays outside the span.
  const std::vector<Case> cases = {
      {"Intro\n<!-- ostrand:contract v4 -->\nold\n" + old_sentence + "\nOutro\n", true,
       "<!-- ostrand:contract v4 -->\nold\n" + old_sentence},
      {"quote: <!-- ostrand:contract v5 --> in prose\n", false, ""},
      {"\xEF\xBB\xBF<!-- ostrand:contract v5 -->\nb\n<!-- /ostrand:contract -->", true,
       "<!-- ostrand:contract v5 -->\nb\n<!-- /ostrand:contract -->"},
      {"x\n<!-- ostrand:contract v5 -->\nbody\n<!-- /ostrand:contract -->\ny", true,
       "<!-- ostrand:contract v5 -->\nbody\n<!-- /ostrand:contract -->"},
  };
  for (const auto& c : cases) {
    auto span = find_contract_block(c.text);
    ASSERT_EQ(span.has_value(), c.found) << c.text;
    if (span) {
      // The span is a half-open range of byte offsets and leaves out the newline after the block.
      // In the first case Intro and its newline take 6 bytes, so start is 6; after the byte order
      // mark it is 3.
      EXPECT_EQ(c.text.substr(span->start, span->end - span->start), c.inside);
    }
  }
}

// An agent may have several targets: qoder has its own rules file first and then the shared
// AGENTS.md. The id found-zz is not set up in this test and still gets AGENTS.md, whereas nobody
// gets an empty list, so callers must check before taking the first element.
TEST_F(InjectTest, TargetsPerAgent) {
  auto q = contract_targets_for_agent(writer_.host(), "qoder");
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].file, ".qoder/rules/ostrand.md");
  EXPECT_EQ(q[1].file, "AGENTS.md");
  ASSERT_EQ(contract_targets_for_agent(writer_.host(), "codex").size(), 1u);
  EXPECT_EQ(contract_targets_for_agent(writer_.host(), "my-agent")[0].file, "AGENTS.md");
  auto found = contract_targets_for_agent(writer_.host(), "found-zz");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].file, "AGENTS.md");
  EXPECT_TRUE(contract_targets_for_agent(writer_.host(), "nobody").empty());
}

// Splicing over file bytes: what each starting file becomes after injection.
TEST_F(InjectTest, InjectSpliceTable) {
  const std::string block =
      render_contract("Demo", contract_targets_for_agent(writer_.host(), "codex")[0]);
  // An update replaces the text from marker to closing line and keeps the newline that followed
  // the old block. The expected result therefore uses the block without its own final newline.
  const std::string trimmed_block = block.substr(0, block.size() - 1);
  const std::string old_block =
      "<!-- ostrand:contract v4 -->\nold text\n没有实质性产出时不要写记录，不要编造未发生的操作。";
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::string after;
    std::string action;
  };
  // An existing empty file counts as created, like an absent one. User text without a block gets a
  // blank line and then the block, so Intro stays on top. An outdated block is replaced in place,
  // with the text on both sides unchanged.
  const std::vector<Case> cases = {
      {"missing", std::nullopt, block, "created"},
      {"empty", std::string(), block, "created"},
      {"user text", std::string("Intro\n"), "Intro\n\n" + block, "appended"},
      {"outdated block", "Intro\n\n" + old_block + "\n\nOutro\n",
       "Intro\n\n" + trimmed_block + "\n\nOutro\n", "updated"},
  };
  for (const auto& c : cases) {
    const fs::path file = project_dir_ / "AGENTS.md";
    // The previous case left its result here, so the file is removed to let the absent case start
    // from nothing.
    fs::remove(file);
    if (c.before) write(file, *c.before);
    auto r = inject_project_contracts(writer_, project(), {"codex"}, false);
    ASSERT_TRUE(r.ok()) << c.name;
    ASSERT_EQ(r->size(), 1u) << c.name;
    EXPECT_EQ((*r)[0].action, c.action) << c.name;
    EXPECT_EQ(read(file), c.after) << c.name;
    // The detail depends on whether the file existed, not on the action: the empty file reports
    // created but still has a backup named.
    if (!c.before) {
      EXPECT_EQ((*r)[0].detail, "新建文件") << c.name;
    } else {
      EXPECT_TRUE((*r)[0].detail.starts_with("已备份原文件至 ")) << c.name;
    }
  }
}

TEST_F(InjectTest, InjectTwiceSkipsThenForceReproducesBytes) {
  ASSERT_TRUE(inject_project_contracts(writer_, project(), {"cursor"}, false).ok());
  const fs::path file = project_dir_ / ".cursor/rules/ostrand.mdc";
  const std::string first = read(file);
  auto again = inject_project_contracts(writer_, project(), {"cursor"}, false);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ((*again)[0].action, "skipped");
  EXPECT_EQ((*again)[0].detail, "已存在记账契约，跳过（可用强制刷新）");
  // Force rewrites a block that is already current and reports updated, even though the bytes come
  // out the same.
  auto forced = inject_project_contracts(writer_, project(), {"cursor"}, true);
  ASSERT_TRUE(forced.ok());
  EXPECT_EQ((*forced)[0].action, "updated");
  EXPECT_EQ(read(file), first);  // one front matter, byte for byte
}

TEST_F(InjectTest, SharedAgentsFileAndUnknownAgent) {
  // Codex creates AGENTS.md, and opencode then finds a current block there and skips. The file
  // keeps the name of the first agent, but both known agents are recorded.
  auto r = inject_project_contracts(writer_, project(), {"codex", "opencode", "nobody"}, false);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].action, "created");
  EXPECT_EQ((*r)[1].action, "skipped");
  EXPECT_EQ((*r)[2].detail, "未知 Agent，已忽略");
  EXPECT_EQ((*r)[2].file, "");
  EXPECT_EQ(load_injection_records().size(), 2u);  // the unknown agent is not stored
  EXPECT_NE(read(project_dir_ / "AGENTS.md").find("\"agent\":\"Codex CLI\""), std::string::npos);
}

TEST_F(InjectTest, NonUtf8FileIsLeftUntouched) {
  const fs::path file = project_dir_ / "AGENTS.md";
  // The bytes ff and fe can never occur in valid UTF-8, so the file cannot be read as text. Force
  // does not override this, since rewriting the file could damage what the user wrote.
  const std::string bytes = std::string("Intro \xff\xfe latin1 caf\xe9\n");
  write(file, bytes);
  auto r = inject_project_contracts(writer_, project(), {"codex"}, true);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)[0].action, "skipped");
  EXPECT_EQ(read(file), bytes);
  // Even with a block inside, refresh, removal and strip leave it alone.
  const std::string with_block = bytes + render_contract("Demo", universal_target());
  write(file, with_block);
  auto p = project();
  p.agents = {"codex"};
  // The three operations report the untouched file differently: refresh counts 0, removal returns
  // an error, and strip gives no result here, so the bytes are compared at the end.
  EXPECT_EQ(refresh_project_contracts(writer_, p), 0u);
  EXPECT_FALSE(remove_agent_contract(writer_, p, "codex").ok());
  strip_project_contracts(writer_, p);
  EXPECT_EQ(read(file), with_block);
}

TEST_F(InjectTest, RefreshOfUnchangedFileWritesNothing) {
  auto p = project();
  p.agents = {"claude-code", "codex"};
  ASSERT_TRUE(inject_project_contracts(writer_, p, p.agents, false).ok());
  const fs::path file = project_dir_ / "AGENTS.md";
  // Make an older version so the first refresh has work to do.
  write(file, "Intro\n\n" + kOldBlock);
  // CLAUDE.md already holds the current block, so of the two files only AGENTS.md is counted.
  EXPECT_EQ(refresh_project_contracts(writer_, p), 1u);
  const auto mtime = fs::last_write_time(file);
  const auto claude_mtime = fs::last_write_time(project_dir_ / "CLAUDE.md");
  const size_t backups = backup_count();
  // A refresh that changes nothing must leave the timestamps and the number of backups as they
  // were; otherwise each run would touch the user's files and add copies.
  EXPECT_EQ(refresh_project_contracts(writer_, p), 0u);
  EXPECT_EQ(fs::last_write_time(file), mtime);
  EXPECT_EQ(fs::last_write_time(project_dir_ / "CLAUDE.md"), claude_mtime);
  EXPECT_EQ(backup_count(), backups);
  EXPECT_NE(read(file).find("\"agent\":\"Codex CLI\""), std::string::npos);
}

TEST_F(InjectTest, RefreshReachesAgentsKnownOnlyFromRecords) {
  auto p = project();
  ASSERT_TRUE(inject_project_contracts(writer_, p, {"claude-code"}, false).ok());
  write(project_dir_ / "CLAUDE.md", kOldBlock);
  // With the agent list empty, the record stored by the injection is the remaining link to
  // CLAUDE.md.
  p.agents.clear();
  EXPECT_EQ(refresh_project_contracts(writer_, p), 1u);
  EXPECT_TRUE(has_current_contract(read(project_dir_ / "CLAUDE.md")));
  // A file that never had a block stays without one.
  EXPECT_FALSE(fs::exists(project_dir_ / "AGENTS.md"));
}

TEST_F(InjectTest, RemovalGivesBackTheUsersText) {
  const std::string block =
      render_contract("Demo", contract_targets_for_agent(writer_.host(), "codex")[0]);
  struct Case {
    const char* name;
    std::string before;
    std::optional<std::string> after;  // none: file deleted
  };
  // Removal also tidies the blank lines around the gap. Text on both sides keeps one blank line
  // between its parts, text on one side loses the blank space next to the block and ends in a
  // single newline, and a file with nothing left is deleted.
  const std::vector<Case> cases = {
      {"only block", block, std::nullopt},
      {"between", "Intro\n\n" + block + "\nOutro\n", std::string("Intro\n\nOutro\n")},
      {"head only", "Intro\n\n\n" + block, std::string("Intro\n")},
      {"tail only", block + "\n\nOutro  \n\n", std::string("Outro\n")},
  };
  for (const auto& c : cases) {
    const fs::path file = project_dir_ / "AGENTS.md";
    write(file, c.before);
    auto r = remove_agent_contract(writer_, project(), "codex");
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(r->action, "removed");
    EXPECT_EQ(r->detail, "已移除记账契约段落（保留原有内容）");
    if (c.after) {
      EXPECT_EQ(read(file), *c.after) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(file)) << c.name;
    }
  }
  // The last case left AGENTS.md with only Outro in it, so this refusal comes from the lack of a
  // marker. The same message covers an absent file.
  auto none = remove_agent_contract(writer_, project(), "codex");
  EXPECT_EQ(none.error(), "目标指令文件不存在或没有契约标记，已放弃自动删除");
  EXPECT_EQ(remove_agent_contract(writer_, project(), "nobody").error(), "未知 Agent");
}

TEST_F(InjectTest, CursorRemovalKeepsFrontMatter) {
  ASSERT_TRUE(inject_project_contracts(writer_, project(), {"cursor"}, false).ok());
  ASSERT_TRUE(remove_agent_contract(writer_, project(), "cursor").ok());
  // The front matter counts as remaining content, so the file is kept. The blank line that
  // separated it from the block is trimmed.
  EXPECT_EQ(read(project_dir_ / ".cursor/rules/ostrand.mdc"),
            "---\ndescription: Ostrand 自动记账契约（由 Palimar 注入）\nalwaysApply: true\n---\n");
}

TEST_F(InjectTest, ContractCommandsUpdateProjectAgents) {
  // The command level also updates the stored project: injecting sets its agents in the order
  // given, and removing takes the agent out again.
  auto r = inject_contract(writer_, "p1", {"codex", "claude-code"}, false);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->size(), 2u);
  EXPECT_EQ(projects_->front().agents, (std::vector<std::string>{"codex", "claude-code"}));
  EXPECT_EQ(inject_contract(writer_, "nope", {"codex"}, false).error(), "项目不存在");
  auto removed = remove_contract(writer_, "p1", "codex");
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ((*removed)["action"], "removed");
  EXPECT_EQ(projects_->front().agents, (std::vector<std::string>{"claude-code"}));
  // Codex is already gone, so removing the rest counts 1 and leaves the project without agents.
  auto all = remove_all_contracts(writer_, "p1");
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(*all, OrderedJson(1));
  EXPECT_TRUE(projects_->front().agents.empty());
  // Without a project the template is filled with a placeholder name.
  auto tmpl = get_contract_template(std::nullopt);
  ASSERT_TRUE(tmpl.ok());
  EXPECT_NE(tmpl->get<std::string>().find("为 `你的项目` 建立"), std::string::npos);
}

TEST_F(InjectTest, StripRemovesEveryBlockAndKeepsUserText) {
  ASSERT_TRUE(
      inject_project_contracts(writer_, project(), {"codex", "claude-code", "cursor"}, false).ok());
  // The user's line is put in front so that this file has something to keep. AGENTS.md holds
  // nothing but the block and is deleted.
  write(project_dir_ / "CLAUDE.md", "Mine\n\n" + read(project_dir_ / "CLAUDE.md"));
  strip_project_contracts(writer_, project());
  EXPECT_FALSE(fs::exists(project_dir_ / "AGENTS.md"));
  EXPECT_EQ(read(project_dir_ / "CLAUDE.md"), "Mine\n");
}

TEST_F(InjectTest, ProjectStatusReportsSharedFileOnce) {
  auto p = project();
  p.agents = {"codex", "opencode"};
  ASSERT_TRUE(inject_project_contracts(writer_, p, {"codex"}, false).ok());
  auto status = project_contract_status(writer_.host(), p);
  // Both agents point to AGENTS.md; the one row carries the id of the first in the project's list.
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].agent_id, "codex");
  EXPECT_TRUE(status[0].exists);
  EXPECT_TRUE(status[0].injected);
  EXPECT_EQ(contract_file_state_to_json(status[0]).begin().key(), "agentId");
}

}  // namespace palimar::inject::testing

namespace palimar::inject::testing {

TEST_F(InjectTest, RefreshUsesUniversalNameOnlyWithoutAnAgentsFileAgent) {
  auto p = project();
  p.agents = {"claude-code"};
  write(project_dir_ / "AGENTS.md", kOldBlock);
  // No listed agent writes to AGENTS.md, so its block takes the universal name. CLAUDE.md does not
  // exist and is not created, which keeps the count at 1.
  EXPECT_EQ(refresh_project_contracts(writer_, p), 1u);
  EXPECT_NE(read(project_dir_ / "AGENTS.md").find("\"agent\":\"通用契约\""), std::string::npos);
  p.agents = {"claude-code", "opencode"};
  // The block is already version 5, yet it is rewritten because the agent name has changed. A
  // refresh therefore compares the text and not just the version.
  EXPECT_EQ(refresh_project_contracts(writer_, p), 1u);
  EXPECT_NE(read(project_dir_ / "AGENTS.md").find("\"agent\":\"OpenCode\""), std::string::npos);
}

TEST_F(InjectTest, ContainerProjectsAreLeftAlone) {
  // Three child projects make the host treat the directory as a container, so even an outdated
  // block must stay as it is.
  host_->children = 3;
  projects_->front().agents = {"cursor"};
  write(project_dir_ / "AGENTS.md", kOldBlock);
  refresh_all_project_contracts(writer_);
  EXPECT_EQ(read(project_dir_ / "AGENTS.md"), kOldBlock);
  SkillView v;
  v.id = "s";
  v.name = "S";
  v.agents = {"cursor"};
  // The skill gives cursor something to write, so the count of 0 below comes from the container
  // and not from a lack of content.
  ASSERT_TRUE(save_skill_folder(v).ok());
  EXPECT_EQ(write_persona_rules(writer_.host(), "cursor"), 0u);
  EXPECT_FALSE(fs::exists(project_dir_ / ".cursor/rules/palimar-persona-cursor.mdc"));
}

}  // namespace palimar::inject::testing
