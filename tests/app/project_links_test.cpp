// Registering and removing a project through the linked services reaches the real git
// guard and the real injection, in a real repository.
#include <gtest/gtest.h>

#include "app/subsystems.h"
#include "inject/contract_ops.h"
#include "store/project_registry.h"
#include "support/git_repo_fixture.h"
#include "support/temp_home.h"

namespace palimar::app {
namespace {

namespace fs = std::filesystem;

TEST(ProjectLinks, RegistrationGuardsAndInjectsRemovalTakesBothAway) {
  testing::TempHome home;
  fs::create_directories(home.data_dir() / "injected" / "backups");
  const fs::path repo = home.path() / "code" / "app";
  testing::make_git_repo(repo);
  const fs::path hook = repo / ".git" / "hooks" / "pre-commit";
  inject::ContractWriter writer;
  const Subsystems n(writer);

  auto added = store::add_project(*n.project_hooks(), repo.string());
  ASSERT_TRUE(added.ok()) << added.error();
  EXPECT_TRUE(fs::exists(hook));
  EXPECT_TRUE(fs::exists(repo / "AGENTS.md"));

  ASSERT_TRUE(store::remove_project(*n.project_hooks(), (*added)["id"].get<std::string>()).ok());
  inject::wait_for_contract_refreshes(writer);
  EXPECT_FALSE(fs::exists(hook));
  EXPECT_FALSE(fs::exists(repo / "AGENTS.md"));
  EXPECT_TRUE(store::load_projects().empty());
}

}  // namespace
}  // namespace palimar::app
