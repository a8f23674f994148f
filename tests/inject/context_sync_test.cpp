/*
 * Checks how agent context files and their index are rendered, cached, cleaned up and counted. A
 * sync takes a list of agent ids, writes a Markdown file per agent under the data directory's
 * agents folder and lists them in INDEX.md. The tests change skills, pools or files by hand
 * between syncs and then read the results, because a render cache decides whether a call writes at
 * all. That cache outlives a single call, so the order of edits and syncs within a test matters.
 */
#include <gtest/gtest.h>

#include <thread>

#include "inject/context_sync.h"
#include "inject/global_persona.h"
#include "inject/persona_pools.h"
#include "inject/skill_library.h"
#include "inject_fixture.h"

namespace palimar::inject::testing {

TEST_F(InjectTest, IndexAndContextFileGolden) {
  sync_agent_context(writer_, {"claude-code", "__universal__"});
  const std::string index = read(data() / "agents/INDEX.md");
  // The whole index is compared, with the run's own data directory spliced into the paths. The
  // rows show the display name, the id and the absolute path of the context file.
  EXPECT_EQ(index,
            "# Agent 上下文索引\n"
            "\n"
            "> 由 Palimar 生成。先按你的产品名找到对应文件，再完整读取；不要提交到项目仓库。\n"
            "\n"
            "| Agent | 文件 |\n"
            "|---|---|\n"
            "| Claude Code (`claude-code`) | `" +
                (data() / "agents/claude-code.md").string() +
                "` |\n"
                "| 通用 (`__universal__`) | `" +
                (data() / "agents/__universal__.md").string() +
                "` |\n"
                "\n"
                "匹配不到时只使用项目契约，不要猜测或读取其他 Agent 的文件。\n");
  // With no pool and no skill assigned, both sections fall back to a fixed sentence instead of
  // being left out.
  EXPECT_EQ(read(data() / "agents/claude-code.md"),
            "# Agent 上下文 · Claude Code\n"
            "\n"
            "> 由 Palimar 自动生成，请勿编辑，也不要提交到项目仓库。\n"
            "> 人设、记忆或技能变更后会自动重写本文件。\n"
            "\n"
            "- 暂无分配的人设池。不要自行编造人设。\n"
            "\n"
            "**技能索引**：当前没有分配专属技能。确有必要时可以读取其他 "
            "SKILL.md，但不要默认加载全部。\n\n");
}

// An empty agent list still writes the index, with the heading and the closing advice but no agent
// rows.
TEST_F(InjectTest, EmptySyncRendersBareIndex) {
  sync_agent_context(writer_, {});
  EXPECT_EQ(read(data() / "agents/INDEX.md"), render_context_index(writer_.host(), {}));
  EXPECT_EQ(render_context_index(writer_.host(), {}).find("| Claude"), std::string::npos);
}

TEST_F(InjectTest, RenderCacheSkipsUnchangedInputsAndNoticesChanges) {
  sync_agent_context(writer_, {"codex"});
  const fs::path ctx = data() / "agents/codex.md";
  // Overwrite the context file by hand: a cache hit does not render, so the edit survives.
  write(ctx, "edited");
  sync_agent_context(writer_, {"codex"});
  EXPECT_EQ(read(ctx), "edited");
  // Removing the index makes the next call render again.
  fs::remove(data() / "agents/INDEX.md");
  sync_agent_context(writer_, {"codex"});
  EXPECT_NE(read(ctx), "edited");
  EXPECT_TRUE(fs::exists(data() / "agents/INDEX.md"));
  // A skill change (watched SKILL.md) changes the fingerprint.
  write(ctx, "edited");
  SkillView v;
  v.id = "s";
  v.name = "S";
  v.agents = {"codex"};
  // This saves the folder without a writer, so it renders nothing itself. The sync that follows
  // has to notice the new SKILL.md through the fingerprint.
  ASSERT_TRUE(save_skill_folder(v).ok());
  sync_agent_context(writer_, {"codex"});
  // The description and the trigger were left empty, so the line shows the default text for both.
  EXPECT_NE(read(ctx).find("- **S**：无描述（触发：按任务需要）"), std::string::npos);
}

TEST_F(InjectTest, AgentListPicksUpLeftoverContextFiles) {
  // The colon is replaced in the file name, so a:b is stored as a_b.md. When the file is later
  // found on disk, the index can only name it by that stem, a_b.
  sync_agent_context(writer_, {"a:b"});
  EXPECT_TRUE(fs::exists(data() / "agents/a_b.md"));
  write(data() / "agents/left.md", "x");
  // The extension is matched by exact case, so x.MD is no more a context file than x.txt is.
  write(data() / "agents/x.MD", "x");
  write(data() / "agents/x.txt", "x");
  // With the cache cleared the next sync must render, so the result does not depend on whether the
  // files added by hand change the fingerprint.
  reset_context_render_cache();
  sync_agent_context(writer_, {});
  const std::string index = read(data() / "agents/INDEX.md");
  EXPECT_NE(index.find("(`a_b`)"), std::string::npos);
  EXPECT_NE(index.find("(`left`)"), std::string::npos);
  EXPECT_EQ(index.find("(`x`)"), std::string::npos);
  // INDEX.md lies in the same folder with the same extension and must not list itself.
  EXPECT_EQ(index.find("(`INDEX`)"), std::string::npos);
}

TEST_F(InjectTest, ContextFilesOfAgentsNoLongerNamedAreMovedToTheBackups) {
  projects_->front().agents = {"found-project-pick"};
  // The last argument true allows the clean-up. Even then it needs a list that names more than the
  // universal agent, as the calls below show: the same codex list leaves the stale file without
  // the flag and moves it with the flag.
  sync_agent_context(
      writer_, {"found-libxcursor1", "found-project-pick", "my-agent", "codex", "__universal__"},
      true);
  const fs::path stale = data() / "agents/found-libxcursor1.md";
  ASSERT_TRUE(fs::exists(stale));

  // Start-up knows no detection yet, a failed detection names only the universal agent,
  // and a contract injection names only its project's agents: nothing goes.
  sync_agent_context(writer_, {}, true);
  sync_agent_context(writer_, {"__universal__"}, true);
  sync_agent_context(writer_, {"codex"});
  EXPECT_TRUE(fs::exists(stale));

  // The name has the same prefix as the stale file and no agent list contains it, but the text
  // lacks the generated heading.
  write(data() / "agents/found-users-own.md", "# notes the user keeps here\n");
  sync_agent_context(writer_, {"codex"}, true);
  EXPECT_FALSE(fs::exists(stale));
  const std::string index = read(data() / "agents/INDEX.md");
  EXPECT_EQ(index.find("found-libxcursor1"), std::string::npos) << index;
  // A profile and a project still name these two; the user's own file is not ours.
  for (const char* id : {"my-agent", "found-project-pick", "found-users-own", "__universal__"}) {
    EXPECT_TRUE(fs::exists(data() / "agents" / (std::string(id) + ".md"))) << id;
    EXPECT_NE(index.find(std::string("(`") + id + "`)"), std::string::npos) << id;
  }
  size_t backups = 0;
  for (const auto& e : fs::directory_iterator(data() / "injected/backups")) {
    if (e.path().filename().string().starts_with("agent-context-found-libxcursor1")) {
      ++backups;
      EXPECT_NE(read(e.path()).find("# Agent 上下文 · "), std::string::npos);
    }
  }
  // Exactly one copy: the earlier syncs moved nothing, and the clean-up backs the file up once.
  EXPECT_EQ(backups, 1u);
}

TEST_F(InjectTest, WalkContextTreeStopsAtThreeLevels) {
  const fs::path pools = data() / "personas/pools";
  write(pools / "a", "1");
  write(pools / "x/b", "1");
  write(pools / "x/y/c", "1");
  write(pools / "x/y/z/d", "1");
  std::vector<fs::path> found;
  // Depth counts the files' own level: a is at level 1, x/b at 2 and x/y/c at 3, while x/y/z/d
  // would be at 4 and is left out.
  walk_context_tree(pools, 3, found);
  // Directory iteration has no fixed order, so the paths are sorted before they are compared.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<fs::path>{pools / "a", pools / "x/b", pools / "x/y/c"}));
}

TEST_F(InjectTest, ResyncRendersOneAgentAndCounts) {
  // A blank id is refused with a count of 0 and must not create a file named after the spaces.
  EXPECT_EQ(resync_agent_context(writer_, "  "), 0u);
  EXPECT_FALSE(fs::exists(data() / "agents/  .md"));
  auto p = create_pool("Team");
  ASSERT_TRUE(p.ok());
  fs::create_directories(home() / ".claude");
  ASSERT_TRUE(assign_agent_pool(writer_.host(), "claude-code", p->id));
  // The persona is written straight to disk and the pool was assigned without a writer, so nothing
  // is rendered before the resync.
  write(pool_dir_path(p->id) / "persona.md", "Calm.");
  // Context file and the global block at ~/.claude/CLAUDE.md.
  EXPECT_EQ(resync_agent_context(writer_, "claude-code"), 2u);
  const std::string ctx = read(data() / "agents/claude-code.md");
  EXPECT_NE(ctx.find("### 公共池「Team」"), std::string::npos);
  EXPECT_NE(ctx.find("<persona-file path=\"" + (pool_dir_path(p->id) / "persona.md").string() +
                     "\">\nCalm.\n</persona-file>\n"),
            std::string::npos);
  EXPECT_EQ(ctx.find("专属记忆"), std::string::npos);  // the untouched template gives no body
  // The count covers files whose text changed, so a repeat with the same inputs gives 0.
  EXPECT_EQ(resync_agent_context(writer_, "claude-code"), 0u);
}

}  // namespace palimar::inject::testing
