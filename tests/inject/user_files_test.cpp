// Instruction files the user set up in ways a plain rewrite would break: links out of the
// project, links inside it, hard links, read-only files, markers that do not pair up, and
// a backups folder that cannot take a copy.
#include <gtest/gtest.h>

#include <map>

#include "inject/contract.h"
#include "inject/contract_commands.h"
#include "inject/contract_ops.h"
#include "inject/global_persona.h"
#include "inject/injection_records.h"
#include "inject/persona_pools.h"
#include "inject/persona_rules.h"
#include "inject/skill_commands.h"
#include "inject_fixture.h"

namespace palimar::inject::testing {

namespace {

const std::string kOldClosing = "没有实质性产出时不要写记录，不要编造未发生的操作。";

// Every regular file below `dir`, with its bytes; links are listed by what they point to.
std::map<std::string, std::string> tree(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path rel = fs::relative(it->path(), dir);
    if (it->is_symlink())
      out[rel.string()] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file())
      out[rel.string()] = *common::read_file(it->path());
  }
  return out;
}

}  // namespace

TEST(ContractScan, MarkersPairUpOrTheFileIsNotOurs) {
  const std::string v5 = "<!-- ostrand:contract v5 -->\nbody\n<!-- /ostrand:contract -->";
  const std::string v4 = "<!-- ostrand:contract v4 -->\nold\n" + kOldClosing;
  struct Case {
    const char* name;
    std::string text;
    bool paired;
    size_t blocks;
  };
  const std::vector<Case> cases = {
      {"no markers", "just notes\n", true, 0},
      {"one block", "a\n" + v5 + "\nb\n", true, 1},
      {"old block closed by its sentence", "a\n" + v4 + "\nb\n", true, 1},
      {"old block then current", v4 + "\nmine\n" + v5 + "\n", true, 2},
      {"two current blocks", v5 + "\nmine\n" + v5 + "\n", true, 2},
      {"start without end", "a\n<!-- ostrand:contract v5 -->\nbody\nmine after\n", false, 0},
      {"old start without its sentence", "a\n<!-- ostrand:contract v3 -->\nmine\n", false, 0},
      // An end marker outside any block is quoted text of the user's.
      {"end before start", "<!-- /ostrand:contract -->\nmine\n" + v5 + "\n", true, 1},
      {"end without start", "mine\n<!-- /ostrand:contract -->\n", true, 0},
      {"stray end after a block", v5 + "\nmine\n<!-- /ostrand:contract -->\n", true, 1},
      {"start without end before a block", "<!-- ostrand:contract v5 -->\nmine\n" + v5 + "\n",
       false, 0},
      {"marker quoted in prose", "see `<!-- /ostrand:contract -->` here\n", true, 0},
  };
  // A marker of the user's right behind our end marker, on its line: taking our block out
  // would put it at the start of a line, so the file is not ours to change.
  const std::string behind = "<!-- ostrand:contract v4 -->\nold\n" + kOldClosing +
                             "<!-- ostrand:contract v5 --> is how it starts\n";
  EXPECT_TRUE(scan_contract_blocks(behind).paired);
  EXPECT_FALSE(splice_contract_out(behind));
  EXPECT_FALSE(splice_contract_in(behind, "Demo", universal_target()));
  for (const auto& c : cases) {
    const ContractScan scan = scan_contract_blocks(c.text);
    EXPECT_EQ(scan.paired, c.paired) << c.name;
    if (c.paired) {
      EXPECT_EQ(scan.blocks.size(), c.blocks) << c.name;
    } else {
      EXPECT_FALSE(find_contract_block(c.text)) << c.name;
      EXPECT_FALSE(splice_contract_out(c.text)) << c.name;
    }
  }
}

TEST_F(InjectTest, UnpairedMarkersLeaveTheFileUntouched) {
  const fs::path file = project_dir_ / "AGENTS.md";
  const std::vector<std::string> texts = {
      "Intro\n<!-- ostrand:contract v5 -->\nhalf a block\nMy own notes after it\n",
      "Intro\n<!-- ostrand:contract v5 -->\nmine\n<!-- ostrand:contract v5 -->\nx\n"
      "<!-- /ostrand:contract -->\n",
  };
  auto p = project();
  p.agents = {"codex"};
  for (const auto& text : texts) {
    write(file, text);
    for (bool force : {false, true}) {
      auto r = inject_project_contracts(writer_, p, {"codex"}, force);
      ASSERT_TRUE(r.ok()) << text;
      ASSERT_EQ(r->size(), 1u);
      EXPECT_EQ((*r)[0].action, "skipped");
      EXPECT_EQ((*r)[0].detail, "契约标记不完整，已跳过（原文件未改动）");
      EXPECT_EQ(read(file), text);
    }
    EXPECT_EQ(refresh_project_contracts(writer_, p), 0u);
    auto removed = remove_agent_contract(writer_, p, "codex");
    EXPECT_EQ(removed.error(), "契约标记不完整，已跳过（原文件未改动）");
    strip_project_contracts(writer_, p);
    EXPECT_EQ(read(file), text);
  }
  EXPECT_EQ(backup_count(), 0u);
  EXPECT_EQ(load_injection_records().back().detail, "契约标记不完整，已跳过（原文件未改动）");
}

TEST_F(InjectTest, EveryBlockOfAFileGoes) {
  const std::string block =
      render_contract("Demo", contract_targets_for_agent(writer_.host(), "codex")[0]);
  const std::string old_block = "<!-- ostrand:contract v4 -->\nold\n" + kOldClosing;
  const fs::path file = project_dir_ / "AGENTS.md";
  write(file, "Intro\n\n" + old_block + "\n\nMiddle\n\n" + block + "\nOutro\n");
  ASSERT_TRUE(remove_agent_contract(writer_, project(), "codex").ok());
  EXPECT_EQ(read(file), "Intro\n\nMiddle\n\nOutro\n");
  // Injection keeps one block, where the first one stood.
  write(file, "Intro\n\n" + old_block + "\n\nMiddle\n\n" + block + "\nOutro\n");
  auto r = inject_project_contracts(writer_, project(), {"codex"}, true);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)[0].action, "updated");
  EXPECT_EQ(read(file), "Intro\n\n" + block + "\nMiddle\n\nOutro\n");
}

TEST_F(InjectTest, NothingOutsideTheProjectIsWrittenThroughLinks) {
  const std::string block =
      render_contract("Demo", contract_targets_for_agent(writer_.host(), "claude-code")[0]);
  // A shell profile that already holds a block, so refresh and removal would find work.
  write(home() / ".bashrc", "export PATH=$PATH:~/bin\n\n" + block);
  write(home() / "outside/rules/keep.md", "x");
  fs::create_directories(project_dir_ / "docs");
  write(project_dir_ / "docs/claude.md", "");
  fs::create_symlink("../../.bashrc", project_dir_ / "CLAUDE.md");          // out
  fs::create_symlink("docs/claude.md", project_dir_ / "GEMINI.md");         // in, empty
  fs::create_symlink("../../nowhere.md", project_dir_ / "CONVENTIONS.md");  // dangling, out
  fs::create_symlink(home() / "outside", project_dir_ / ".cursor");         // folder, out
  fs::create_symlink("docs/agents.md", project_dir_ / "AGENTS.md");         // dangling, in
  const auto outside_before = tree(home() / "outside");
  const std::string bashrc = read(home() / ".bashrc");

  auto p = project();
  p.agents = {"claude-code", "gemini-cli", "aider", "cursor", "codex"};
  auto r = inject_project_contracts(writer_, p, p.agents, true);
  ASSERT_TRUE(r.ok()) << r.error();
  std::map<std::string, InjectionRecord> by_agent;
  for (const auto& rec : *r) by_agent[rec.agent_id] = rec;
  for (const char* out : {"claude-code", "aider", "cursor"}) {
    EXPECT_EQ(by_agent[out].action, "skipped") << out;
    EXPECT_TRUE(by_agent[out].detail.starts_with("指令文件位于项目目录之外")) << out;
    EXPECT_TRUE(by_agent[out].detail.ends_with("已跳过（原文件未改动）")) << out;
  }
  EXPECT_EQ(by_agent["gemini-cli"].action, "created");
  EXPECT_EQ(by_agent["codex"].action, "created");
  EXPECT_EQ(read(project_dir_ / "docs/claude.md"),
            render_contract("Demo", contract_targets_for_agent(writer_.host(), "gemini-cli")[0]));
  EXPECT_TRUE(has_current_contract(read(project_dir_ / "docs/agents.md")));

  EXPECT_EQ(refresh_project_contracts(writer_, p), 0u);
  for (const char* agent : {"claude-code", "gemini-cli", "codex"})
    (void)remove_agent_contract(writer_, p, agent);
  strip_project_contracts(writer_, p);

  EXPECT_EQ(read(home() / ".bashrc"), bashrc);
  EXPECT_FALSE(fs::exists(fs::symlink_status(home() / "nowhere.md")));
  EXPECT_EQ(tree(home() / "outside"), outside_before);
  for (const char* name : {"CLAUDE.md", "GEMINI.md", "CONVENTIONS.md", ".cursor", "AGENTS.md"})
    EXPECT_TRUE(fs::is_symlink(project_dir_ / name)) << name;
  // Removal gave the in-project targets back their text: the empty file is empty again.
  EXPECT_EQ(read(project_dir_ / "docs/claude.md"), "");
  EXPECT_EQ(read(project_dir_ / "docs/agents.md"), "");
}

TEST_F(InjectTest, HardLinkedFileIsChangedUnderEveryName) {
  fs::create_directories(project_dir_ / "docs");
  write(project_dir_ / "AGENTS.md", "Intro\n");
  fs::create_hard_link(project_dir_ / "AGENTS.md", project_dir_ / "docs/AGENTS.md");
  ASSERT_TRUE(inject_project_contracts(writer_, project(), {"codex"}, false).ok());
  EXPECT_EQ(fs::hard_link_count(project_dir_ / "AGENTS.md"), 2u);
  EXPECT_TRUE(has_current_contract(read(project_dir_ / "docs/AGENTS.md")));
  ASSERT_TRUE(remove_agent_contract(writer_, project(), "codex").ok());
  EXPECT_EQ(fs::hard_link_count(project_dir_ / "AGENTS.md"), 2u);
  EXPECT_EQ(read(project_dir_ / "docs/AGENTS.md"), "Intro\n");
  // A block that was all the file held leaves both names, emptied.
  write(project_dir_ / "AGENTS.md", render_contract("Demo", universal_target()));
  ASSERT_TRUE(remove_agent_contract(writer_, project(), "codex").ok());
  EXPECT_EQ(fs::hard_link_count(project_dir_ / "AGENTS.md"), 2u);
  EXPECT_EQ(read(project_dir_ / "docs/AGENTS.md"), "");
}

TEST_F(InjectTest, ReadOnlyFileIsRefusedAndModesAreKept) {
  const fs::path file = project_dir_ / "AGENTS.md";
  write(file, "Intro\n");
  fs::permissions(file, fs::perms(0444));
  auto r = inject_project_contracts(writer_, project(), {"codex"}, false);
  EXPECT_EQ(r.error(), "写入失败：Permission denied");
  EXPECT_EQ(read(file), "Intro\n");
  const std::string with_block = "Intro\n\n" + render_contract("Demo", universal_target());
  fs::permissions(file, fs::perms(0644));
  write(file, with_block);
  fs::permissions(file, fs::perms(0444));
  EXPECT_EQ(remove_agent_contract(writer_, project(), "codex").error(),
            "写入失败：Permission denied");
  strip_project_contracts(writer_, project());
  EXPECT_EQ(read(file), with_block);
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0444));
  // A writable file keeps its own mode through the rewrite.
  fs::permissions(file, fs::perms(0600));
  ASSERT_TRUE(remove_agent_contract(writer_, project(), "codex").ok());
  EXPECT_EQ(read(file), "Intro\n");
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));
}

TEST_F(InjectTest, NoBackupNoWrite) {
  const fs::path backups = data() / "injected" / "backups";
  fs::remove_all(backups);
  write(backups, "a file where the folder should be");
  const fs::path file = project_dir_ / "AGENTS.md";
  const std::string with_block =
      "Intro\n\n<!-- ostrand:contract v4 -->\nold\n" + kOldClosing + "\n";
  write(file, with_block);
  auto p = project();
  p.agents = {"codex"};

  auto r = inject_project_contracts(writer_, p, {"codex"}, true);
  EXPECT_TRUE(r.error().starts_with("备份原文件失败：")) << r.error();
  EXPECT_EQ(refresh_project_contracts(writer_, p), 0u);
  EXPECT_TRUE(remove_agent_contract(writer_, p, "codex").error().starts_with("备份原文件失败："));
  strip_project_contracts(writer_, p);
  EXPECT_EQ(read(file), with_block);
  auto command = inject_contract(writer_, "p1", {"codex"}, true);
  EXPECT_TRUE(command.error().starts_with("备份原文件失败："));
  EXPECT_TRUE(projects_->front().agents.empty());

  // An agent's global instruction file the same way.
  const fs::path global = home() / ".claude/CLAUDE.md";
  write(global, "my global notes\n");
  SkillView v;
  v.id = "s";
  v.name = "S";
  v.agents = {"claude-code"};
  ASSERT_TRUE(save_skill(writer_, v).ok());
  EXPECT_EQ(read(global), "my global notes\n");
  // A missing file needs no copy: creating it goes ahead.
  fs::remove(file);
  auto created = inject_project_contracts(writer_, p, {"codex"}, false);
  ASSERT_TRUE(created.ok());
  EXPECT_EQ((*created)[0].detail, "新建文件");
}

TEST_F(InjectTest, GlobalFileWithUnpairedMarkersIsLeftAlone) {
  const fs::path global = home() / ".claude/CLAUDE.md";
  const std::vector<std::string> texts = {
      std::string(kGlobalPersonaStart) + "\nold persona\nmy notes after it\n",
      "mine\n" + std::string(kGlobalPersonaStart) + "\nhalf\n" + std::string(kGlobalPersonaStart) +
          "\nmore of mine\n",
  };
  for (const auto& text : texts) {
    write(global, text);
    SkillView v;
    v.id = "s" + std::to_string(&text - texts.data());
    v.name = "S";
    v.agents = {"claude-code"};
    ASSERT_TRUE(save_skill(writer_, v).ok());
    EXPECT_EQ(read(global), text);
    auto deleted = delete_skill(writer_, v.id);
    ASSERT_TRUE(deleted.ok()) << deleted.error();
    EXPECT_EQ(read(global), text);
  }
}

TEST_F(InjectTest, GlobalFileBehindALinkIsEmptiedNotUnlinked) {
  fs::create_directories(home() / ".claude");
  write(home() / "dotfiles/CLAUDE.md", "");
  fs::create_symlink(home() / "dotfiles/CLAUDE.md", home() / ".claude/CLAUDE.md");
  SkillView v;
  v.id = "s";
  v.name = "S";
  v.agents = {"claude-code"};
  ASSERT_TRUE(save_skill(writer_, v).ok());
  EXPECT_TRUE(read(home() / "dotfiles/CLAUDE.md").starts_with(std::string(kGlobalPersonaStart)));
  ASSERT_TRUE(delete_skill(writer_, "s").ok());
  EXPECT_TRUE(fs::is_symlink(home() / ".claude/CLAUDE.md"));
  EXPECT_EQ(read(home() / "dotfiles/CLAUDE.md"), "");
}

}  // namespace palimar::inject::testing

namespace palimar::inject::testing {

// The persona rule file goes into a folder of the project; a folder that is a link out of
// the project, or a rule file that is one, is never written through.
TEST_F(InjectTest, PersonaRulesNeverGoThroughLinksOutOfTheProject) {
  write(home() / "outside/keep.md", "x");
  write(home() / "notes.md", "mine\n");
  fs::create_symlink(home() / "outside", project_dir_ / ".cursor");
  fs::create_directories(project_dir_ / ".trae/rules");
  fs::create_symlink(home() / "notes.md", project_dir_ / ".trae/rules/palimar-persona-trae.md");
  const auto outside = tree(home() / "outside");
  auto p = create_pool("P");
  ASSERT_TRUE(p.ok());
  ASSERT_TRUE(assign_agent_pool(writer_.host(), "cursor", p->id));
  ASSERT_TRUE(assign_agent_pool(writer_.host(), "trae", p->id));
  projects_->front().agents = {"cursor", "trae"};
  EXPECT_EQ(write_persona_rules(writer_.host(), "cursor"), 0u);
  EXPECT_EQ(write_persona_rules(writer_.host(), "trae"), 0u);
  EXPECT_EQ(tree(home() / "outside"), outside);
  EXPECT_EQ(read(home() / "notes.md"), "mine\n");
  EXPECT_TRUE(fs::is_symlink(project_dir_ / ".trae/rules/palimar-persona-trae.md"));
  // Removal of the rule files does not reach into the folder a link leads to either.
  write(home() / "outside/rules/palimar-persona-cursor.mdc", "not ours to delete");
  remove_project_persona_rules(writer_.host(), projects_->front());
  EXPECT_EQ(read(home() / "outside/rules/palimar-persona-cursor.mdc"), "not ours to delete");
}

}  // namespace palimar::inject::testing
