#include "work/supervision.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "common/file_io.h"
#include "common/text.h"
#include "work/inbox.h"
#include "work/run_failure.h"
#include "work/todos.h"

namespace palimar::work {
namespace {

namespace fs = std::filesystem;

// Sleeps the period in short slices so a quitting program is not held up by a poll.
bool sleep_unless_stopping(const SupervisionLinks& links, std::chrono::milliseconds period) {
  constexpr std::chrono::milliseconds kSlice{200};
  while (period.count() > 0) {
    if (links.stopping()) return false;
    const auto step = std::min(period, kSlice);
    std::this_thread::sleep_for(step);
    period -= step;
  }
  return !links.stopping();
}

}  // namespace

void supervise_dispatched_todo(const SupervisionContext& c, const SupervisionLinks& links,
                               const SupervisionTimings& timings) {
  int exit_seen = 0;
  for (int poll = 0; poll < timings.polls; ++poll) {
    if (!sleep_unless_stopping(links, timings.period)) return;
    // The result file is merged first, so a report written since the last poll counts now.
    (void)ingest_todo_result(c.todo_id, c.project_path, c.project_name);
    const auto todos = derive_todos();
    auto todo =
        std::find_if(todos.begin(), todos.end(), [&](const Todo& t) { return t.id == c.todo_id; });
    if (todo == todos.end()) {
      set_todo_supervised(c.todo_id, false);
      links.update_task(c.task_id, "failed", std::nullopt, "待办已被删除");
      return;
    }
    if (todo->status == "done") {
      set_todo_supervised(c.todo_id, false);
      links.update_task(c.task_id, "done", c.agent_name, "已按契约回写 todo_update done");
      links.emit("todo-supervised-done", OrderedJson{{"id", c.todo_id},
                                                     {"project", c.project_name},
                                                     {"content", c.content},
                                                     {"agent", c.agent_name}});
      return;
    }
    std::error_code ec;
    if (!c.exit_file || c.exit_file->empty() || !fs::exists(*c.exit_file, ec)) continue;
    // One more poll of grace: the agent may write its report just after its terminal ends.
    if (++exit_seen < 2) continue;
    const std::string code = exit_code_text(*c.exit_file);
    const std::string reason = agent_exit_reason(*c.exit_file);
    set_todo_supervised(c.todo_id, false);
    mark_todo_failed(c.todo_id, reason);
    // The card that follows the hand-over says why, not only that it failed.
    const std::string tail = kept_error_output(*c.exit_file);
    links.update_task(c.task_id, "failed", c.agent_name,
                      "Agent 已退出（exit " + code + "），但没有回写 todo_update done" +
                          (tail.empty() ? "" : "；最后的错误输出：" + tail) +
                          "；请查看终端输出或改为手动执行。");
    links.emit("ledger-changed", nullptr);
    return;
  }
  set_todo_supervised(c.todo_id, false);
  links.update_task(c.task_id, "timeout", std::nullopt, "24 小时内没有收到 todo_update done");
}

}  // namespace palimar::work
