// A folder holding several projects of its own is a container: every command that would
// scan, guard, push, import, dispatch or commit in it is refused through the real
// dispatcher, and nothing in the folder or the ledger changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"
#include "store/paths.h"
#include "store/project.h"
#include "support/temp_home.h"
#include "support/uihost_process.h"

namespace palimar::work {
namespace {

namespace fs = std::filesystem;
using namespace palimar::testing;

constexpr const char* kRefusal =
    "这是容器目录，记账/注入/导入已暂停。请在项目页选择「仍然保留」或移除后登记具体子项目。";

TEST(UiHostContainer, EveryCommandThatWorksInTheFolderIsRefused) {
  if (!fs::exists(uihost_binary())) GTEST_SKIP() << "palimar-uihost not built";
  TempHome home;
  home.data_dir();
  const fs::path box = home.path() / "work" / "box";
  // A folder that is a repository itself is never a container, so this one is not.
  for (const char* child : {"a", "b", "c"}) write_text(box / child / "package.json", "{}");
  write_text(box / "a" / "index.js", "changed\n");
  store::Project project;
  project.id = "p-box";
  project.name = "box";
  project.path = box.string();
  project.added_at = "2025-01-01T00:00:00Z";
  ASSERT_TRUE(store::save_projects({project}));
  const std::string ledger =
      R"({"id":"t1","type":"todo","timestamp":"2025-01-01T00:00:00Z","project":"box","agent":"Palimar","summary":"do it"})"
      "\n"
      R"({"id":"c1","type":"commit_proposal","timestamp":"2025-01-01T00:00:00Z","project":"box","agent":"codex","summary":"s","message":"feat: a","filesTouched":["a/index.js"],"changeScale":{"lines":1,"files":1}})"
      "\n";
  write_text(store::ledger_path(), ledger);

  UiHostProcess host;
  ASSERT_TRUE(host.ready());
  const std::vector<std::pair<std::string, Json>> calls = {
      {"run_secret_scan", {{"projectId", "p-box"}}},
      {"install_guard", {{"projectId", "p-box"}}},
      {"push_project", {{"projectId", "p-box"}}},
      {"import_git_history", {{"projectId", "p-box"}}},
      {"run_todo", {{"todoId", "t1"}}},
      {"decide_proposal", {{"proposalId", "prop-c1"}, {"action", "approve"}}},
      {"send_proposal_to_agent", {{"proposalId", "prop-c1"}}},
  };
  for (const auto& [command, args] : calls) {
    SCOPED_TRACE(command);
    const Json answer = host.invoke(command, args);
    EXPECT_EQ(answer.value("err", ""), kRefusal) << answer.dump();
  }
  EXPECT_FALSE(fs::exists(box / ".git"));
  EXPECT_EQ(read_text(store::ledger_path()), ledger);
}

}  // namespace
}  // namespace palimar::work
