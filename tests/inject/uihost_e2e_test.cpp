// End to end through palimar-uihost: the real dispatcher and handlers under a temp HOME,
// driven over its loopback bridge.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "common/file_io.h"
#include "common/json.h"
#include "support/temp_home.h"
#include "support/uihost_process.h"

namespace {

namespace fs = std::filesystem;
using palimar::Json;

using palimar::testing::UiHostProcess;

std::string slurp(const fs::path& p) {
  auto r = palimar::common::read_file(p);
  return r.ok() ? *r : std::string();
}

TEST(UiHostInjection, ContractsSkillsAndPoolsReachAgentFiles) {
  if (!fs::exists(palimar::testing::uihost_binary())) GTEST_SKIP() << "palimar-uihost not built";
  palimar::testing::TempHome home;
  const fs::path data = home.data_dir();
  for (const char* d : {"agents", "personas/assets", "skills", "injected/backups"})
    fs::create_directories(data / d);
  fs::create_directories(home.path() / ".claude");
  const fs::path project = home.path() / "work" / "demo";
  fs::create_directories(project);
  std::ofstream(project / "AGENTS.md") << "Intro\n";
  const Json projects = Json::array({Json{{"id", "p1"},
                                          {"name", "demo"},
                                          {"path", project.string()},
                                          {"addedAt", "2026-01-01T00:00:00.000+08:00"},
                                          {"agents", Json::array()}}});
  std::ofstream(data / "projects.json") << projects.dump(2);

  UiHostProcess host;
  ASSERT_TRUE(host.ready());

  Json r =
      host.invoke("inject_contract",
                  {{"projectId", "p1"}, {"agentIds", {"codex", "claude-code"}}, {"force", false}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  ASSERT_EQ(r["ok"].size(), 2u);
  EXPECT_EQ(r["ok"][0]["action"], "appended");
  EXPECT_EQ(r["ok"][1]["action"], "created");
  EXPECT_TRUE(slurp(project / "AGENTS.md").starts_with("Intro\n\n<!-- ostrand:contract v5 -->"));
  EXPECT_NE(slurp(project / "CLAUDE.md").find("\"agent\":\"Claude Code\""), std::string::npos);
  const Json stored = Json::parse(slurp(data / "projects.json"));
  EXPECT_EQ(stored[0]["agents"], Json({"codex", "claude-code"}));

  r = host.invoke("save_skill", {{"skill",
                                  {{"id", ""},
                                   {"name", "Review"},
                                   {"description", "Code review"},
                                   {"triggers", ""},
                                   {"agents", {"claude-code"}},
                                   {"content", "Steps"},
                                   {"path", ""},
                                   {"updatedAt", ""}}}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_EQ(r["ok"]["id"], "review");
  EXPECT_TRUE(fs::exists(home.path() / ".claude/skills/palimar-review/SKILL.md"));
  EXPECT_NE(slurp(home.path() / ".claude/CLAUDE.md").find("**Review**"), std::string::npos);

  r = host.invoke("create_persona_pool", {{"name", "Guide"}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  const std::string pool_id = r["ok"]["id"];
  r = host.invoke("assign_persona_pool", {{"agentId", "claude-code"}, {"poolId", pool_id}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_NE(slurp(home.path() / ".claude/CLAUDE.md").find("**你的身份：Guide**"),
            std::string::npos);

  r = host.invoke("remove_all_contracts", {{"projectId", "p1"}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_EQ(r["ok"], 2);
  EXPECT_EQ(slurp(project / "AGENTS.md"), "Intro\n");
  EXPECT_FALSE(fs::exists(project / "CLAUDE.md"));

  // Registration writes the contract into a new project's instruction file; removal of the
  // project takes it out again.
  const fs::path fresh = home.path() / "work" / "fresh";
  fs::create_directories(fresh);
  r = host.invoke("add_project", {{"path", fresh.string()}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_TRUE(slurp(fresh / "AGENTS.md").starts_with("<!-- ostrand:contract v5 -->"));
  EXPECT_FALSE(r["ok"]["agents"].empty());
  r = host.invoke("remove_project", {{"id", r["ok"]["id"]}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_FALSE(fs::exists(fresh / "AGENTS.md"));

  r = host.invoke("inject_contract", {{"projectId", "p1"}, {"agentIds", {"codex"}}});
  ASSERT_TRUE(r.contains("err"));
  EXPECT_NE(r["err"].get<std::string>().find("invalid args `force` for command `inject_contract`"),
            std::string::npos);
}

// Every regular file below `dir` with its bytes, and every link with where it points.
std::map<std::string, std::string> tree(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = fs::relative(it->path(), dir).string();
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
      it.disable_recursion_pending();
    } else if (it->is_regular_file()) {
      out[rel] = slurp(it->path());
    }
  }
  return out;
}

// Registering a repository whose instruction files are links, hard links and read-only
// files: nothing outside the project changes, and every link is still a link.
TEST(UiHostInjection, RegistrationKeepsFilesOutsideTheProjectAndLinksIntact) {
  if (!fs::exists(palimar::testing::uihost_binary())) GTEST_SKIP() << "palimar-uihost not built";
  palimar::testing::TempHome home;
  const fs::path data = home.data_dir();
  for (const char* d : {"agents", "personas/assets", "skills", "injected/backups"})
    fs::create_directories(data / d);
  palimar::testing::write_text(home.path() / ".bashrc", "export PS1='$ '\n");
  palimar::testing::write_text(home.path() / "outside/rules/notes.md", "outside notes\n");
  const fs::path project = home.path() / "work" / "linked";
  palimar::testing::write_text(project / "docs/gemini.md", "");
  palimar::testing::write_text(project / "docs/conventions.md", "Mine\n");
  fs::create_directories(project / ".codebuddy");
  fs::create_symlink("../../.bashrc", project / "CLAUDE.md");
  fs::create_symlink(home.path() / "outside", project / ".cursor");
  fs::create_symlink("../../nowhere.md", project / "CODEBUDDY.md");
  fs::create_symlink("docs/gemini.md", project / "GEMINI.md");
  fs::create_hard_link(project / "docs/conventions.md", project / "CONVENTIONS.md");
  const std::map<std::string, std::string> outside = tree(home.path() / "outside");
  const std::map<std::string, std::string> links = {{"CLAUDE.md", "../../.bashrc"},
                                                    {".cursor", (home.path() / "outside").string()},
                                                    {"CODEBUDDY.md", "../../nowhere.md"},
                                                    {"GEMINI.md", "docs/gemini.md"}};

  UiHostProcess host;
  ASSERT_TRUE(host.ready());
  Json r = host.invoke("add_project", {{"path", project.string()}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  const std::string id = r["ok"]["id"];
  EXPECT_EQ(r["ok"]["agents"], Json({"gemini-cli", "aider"}));
  EXPECT_TRUE(slurp(project / "docs/gemini.md").starts_with("<!-- ostrand:contract v5 -->"));
  EXPECT_TRUE(slurp(project / "docs/conventions.md").starts_with("Mine\n\n<!-- ostrand:contract"));

  // A read-only file is refused; one with a start marker and no end is left as it is.
  palimar::testing::write_text(project / "QWEN.md", "read only\n");
  fs::permissions(project / "QWEN.md", fs::perms(0444));
  r = host.invoke("inject_contract",
                  {{"projectId", id}, {"agentIds", {"qwen-code"}}, {"force", true}});
  ASSERT_TRUE(r.contains("err")) << r.dump();
  EXPECT_EQ(r["err"], "写入失败：Permission denied");
  const std::string unpaired = "mine\n<!-- ostrand:contract v5 -->\nand everything after\n";
  palimar::testing::write_text(project / "IFLOW.md", unpaired);
  r = host.invoke("inject_contract", {{"projectId", id}, {"agentIds", {"iflow"}}, {"force", true}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_EQ(r["ok"][0]["action"], "skipped");
  EXPECT_EQ(r["ok"][0]["detail"], "契约标记不完整，已跳过（原文件未改动）");

  r = host.invoke("remove_project", {{"id", id}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();

  EXPECT_EQ(slurp(home.path() / ".bashrc"), "export PS1='$ '\n");
  EXPECT_EQ(tree(home.path() / "outside"), outside);
  EXPECT_FALSE(fs::exists(fs::symlink_status(home.path() / "nowhere.md")));
  for (const auto& [name, to] : links) {
    ASSERT_TRUE(fs::is_symlink(project / name)) << name;
    EXPECT_EQ(fs::read_symlink(project / name).string(), to) << name;
  }
  EXPECT_EQ(slurp(project / "docs/gemini.md"), "");
  EXPECT_EQ(slurp(project / "docs/conventions.md"), "Mine\n");
  EXPECT_EQ(fs::hard_link_count(project / "CONVENTIONS.md"), 2u);
  EXPECT_EQ(slurp(project / "QWEN.md"), "read only\n");
  EXPECT_EQ(slurp(project / "IFLOW.md"), unpaired);
}

}  // namespace
