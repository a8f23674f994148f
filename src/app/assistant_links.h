#pragma once
// What the assistant's tools and hand-overs act through: work tracking, usage and
// injection as the application links them, the application's runs and launches, and the
// assistant's own board and model endpoint.

#include <memory>

#include "app/app_handle.h"
#include "app/neighbour_services.h"
#include "assistant/assistant.h"
#include "assistant/tools.h"
#include "work/dispatch.h"
#include "work/todo_runs.h"

namespace palimar::app {

// Where the assistant's commands reach the application around it.
// Each part must outlive the links made of it.
struct AssistantWiring {
  std::shared_ptr<const NeighbourServices> services;
  assistant::Assistant& assistant;
  work::TodoRuns& runs;
  work::DispatchHost& launches;
};

// Launches and their runs report to `app`, which must outlive them.
assistant::TaskLinks assistant_task_links(const AssistantWiring& wiring, AppHandle& app);
assistant::ToolLinks assistant_tool_links(const AssistantWiring& wiring, AppHandle& app);

}  // namespace palimar::app
