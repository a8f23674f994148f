#pragma once
// A hand-over's supervision as the application links it: the task's card on the
// assistant's board moves on, and the windows hear of it.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.h"
#include "assistant/tasks.h"
#include "work/supervision.h"

namespace palimar::app {

class BoardSupervision final : public work::SupervisionLinks {
 public:
  // `stopping` is the board's own question whether it is told to stop. The board, the
  // handle and the question outlive the supervision, which runs on the caller's thread.
  BoardSupervision(assistant::TaskBoard& board, AppHandle& app,
                   const std::function<bool()>& stopping);

  void update_task(const std::string& task_id, const std::string& stage,
                   const std::optional<std::string>& agent,
                   const std::string& message) const override;
  void emit(std::string_view name, const OrderedJson& payload) const override;
  bool stopping() const override;

 private:
  assistant::TaskBoard& board_;
  AppHandle& app_;
  const std::function<bool()>& stopping_;
};

}  // namespace palimar::app
