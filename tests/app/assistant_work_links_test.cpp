// The assistant's launches reach work tracking once it is linked, instead of answering
// not-ready.
#include <gtest/gtest.h>

#include "app/subsystems.h"
#include "support/temp_home.h"

namespace palimar::app {
namespace {

TEST(AssistantWorkLinks, LaunchesAnswerWorkTrackingsRefusals) {
  testing::TempHome home;
  inject::ContractWriter writer;
  const Subsystems n(writer);

  auto run = n.run_todo_for_assistant("missing", std::nullopt, "brief");
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), "待办不存在");

  auto dispatched = n.dispatch_todo_for_assistant("missing", "");
  ASSERT_FALSE(dispatched);
  EXPECT_EQ(dispatched.error(), "待办不存在");
}

}  // namespace
}  // namespace palimar::app
