/*
 * Passes supervision calls on to the task board and the application handle, both borrowed, and
 * answers the stop question through the caller's function.
 */
#include "app/work_supervision.h"

namespace palimar::app {

BoardSupervision::BoardSupervision(assistant::TaskBoard& board, AppHandle& app,
                                   const std::function<bool()>& stopping)
    : board_(board), app_(app), stopping_(stopping) {}

void BoardSupervision::update_task(const std::string& task_id, const std::string& stage,
                                   const std::optional<std::string>& agent,
                                   const std::string& message) const {
  // The callback captures the handle's address instead of `this`, so it does not depend on this
  // object.
  AppHandle* app = &app_;
  board_.update(task_id, stage, agent, message,
                [app] { app->emit("assistant-task-changed", OrderedJson()); });
}

void BoardSupervision::emit(std::string_view name, const OrderedJson& payload) const {
  app_.emit(name, payload);
}

// An empty function means not stopping; calling it would throw.
bool BoardSupervision::stopping() const { return stopping_ && stopping_(); }

}  // namespace palimar::app
