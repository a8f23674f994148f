#pragma once
// Following a todo the assistant handed to an agent until the agent reports done, the
// todo disappears, the agent's terminal exits without a report, or a day goes by. The
// assistant's task record and the page are reached through SupervisionLinks, so work
// tracking does not depend on the assistant.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace palimar::work {

struct SupervisionContext {
  std::string task_id;
  std::string todo_id;
  std::string project_path;
  std::string project_name;
  std::string agent_name;
  std::string content;
  // Present for a terminal launch: the file the launch script writes the exit code into.
  std::optional<std::string> exit_file;
};

// Where the supervision reports. The caller owns it: the application's moves the
// assistant's task card, tests record.
class SupervisionLinks {
 public:
  virtual ~SupervisionLinks() = default;
  // Moves the assistant's task on (task id, stage, agent or none, message).
  virtual void update_task(const std::string& task_id, const std::string& stage,
                           const std::optional<std::string>& agent,
                           const std::string& message) const = 0;
  virtual void emit(std::string_view name, const OrderedJson& payload) const = 0;
  // True when the program is quitting: the supervision ends at once and writes nothing.
  virtual bool stopping() const = 0;
};

struct SupervisionTimings {
  std::chrono::milliseconds period{5000};
  int polls = 17280;  // a day at the period above
};

// Runs on the caller's thread until the supervision ends.
void supervise_dispatched_todo(const SupervisionContext& context, const SupervisionLinks& links,
                               const SupervisionTimings& timings = {});

}  // namespace palimar::work
