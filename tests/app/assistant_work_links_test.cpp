// The assistant's launches reach work tracking once it is linked, instead of answering
// not-ready.
#include <gtest/gtest.h>

#include "agents/agent_detection.h"
#include "app/assistant_links.h"
#include "app/recording_app_handle.h"
#include "app/subsystems.h"
#include "assistant/tools.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace palimar::app {
namespace {

// The application's pieces the assistant is wired to, over a fresh profile.
class AssistantWorkLinks : public ::testing::Test {
 protected:
  testing::TempHome home;
  inject::ContractWriter writer;
  assistant::Assistant assistant;
  work::TodoRuns runs;
  work::MachineDispatch launches;
  RecordingAppHandle handle;
  const AssistantWiring wiring{std::make_shared<const Subsystems>(writer), assistant, runs,
                               launches};
};

TEST_F(AssistantWorkLinks, LaunchesAnswerWorkTrackingsRefusals) {
  auto run = AssistantToolLinks(wiring, handle).run_todo("missing", std::nullopt, "brief");
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), "待办不存在");

  auto dispatched = AssistantTaskLinks(wiring, handle).dispatch_todo("missing", "");
  ASSERT_FALSE(dispatched);
  EXPECT_EQ(dispatched.error(), "待办不存在");
}

// The assistant's agent list names the files each agent's contract is written to, as the
// contract writer puts them in a project: the catalogue's file, and for Qoder its rule
// file and AGENTS.md.
TEST_F(AssistantWorkLinks, ListedAgentsNameTheFilesTheirContractIsWrittenTo) {
  const auto bin = home.path() / "bin";
  std::filesystem::create_directories(bin);
  for (const char* program : {"codex", "claude", "qoder"}) {
    testing::write_text(bin / program, "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(bin / program, std::filesystem::perms(0755));
  }
  testing::ScopedEnv env;
  env.set("PATH", bin.string());
  agents::invalidate_agent_detection();
  struct Forget {
    ~Forget() { agents::invalidate_agent_detection(); }
  } forget;

  const AssistantToolLinks links(wiring, handle);

  auto listed = assistant::run_assistant_tool(links, "read", "list_agents", Json::object());
  ASSERT_TRUE(listed) << listed.error();
  const std::string lines = "\n" + *listed + "\n";
  for (const std::string expected :
       {"codex | Codex CLI | AGENTS.md", "claude-code | Claude Code | CLAUDE.md",
        "qoder | Qoder | .qoder/rules/ostrand.md,AGENTS.md"}) {
    EXPECT_NE(lines.find("\n" + expected + "\n"), std::string::npos) << expected << " in\n"
                                                                     << *listed;
  }
}

}  // namespace
}  // namespace palimar::app
