// The assistant's launches reach work tracking once it is linked, instead of answering
// not-ready.
#include <gtest/gtest.h>

#include "app/assistant_links.h"
#include "app/recording_app_handle.h"
#include "app/subsystems.h"
#include "support/temp_home.h"

namespace palimar::app {
namespace {

TEST(AssistantWorkLinks, LaunchesAnswerWorkTrackingsRefusals) {
  testing::TempHome home;
  inject::ContractWriter writer;
  const auto n = std::make_shared<const Subsystems>(writer);
  assistant::Assistant assistant;
  work::TodoRuns runs;
  work::MachineDispatch launches;
  RecordingAppHandle handle;
  const AssistantWiring wiring{n, assistant, runs, launches};

  auto run = AssistantToolLinks(wiring, handle).run_todo("missing", std::nullopt, "brief");
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), "待办不存在");

  auto dispatched = AssistantTaskLinks(wiring, handle).dispatch_todo("missing", "");
  ASSERT_FALSE(dispatched);
  EXPECT_EQ(dispatched.error(), "待办不存在");
}

}  // namespace
}  // namespace palimar::app
