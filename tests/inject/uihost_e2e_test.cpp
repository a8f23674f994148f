// End to end through palimar-uihost: the real dispatcher and handlers under a temp HOME,
// driven over its loopback bridge.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

}  // namespace
