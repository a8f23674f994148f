#include "work/todo_runs.h"

#include <system_error>

#include "common/text.h"
#include "store/permissions.h"
#include "work/inbox.h"
#include "work/run_failure.h"
#include "work/todos.h"

namespace palimar::work {
namespace {

namespace fs = std::filesystem;

std::optional<Todo> find_todo(const std::string& id) {
  for (auto& t : derive_todos())
    if (t.id == id) return t;
  return std::nullopt;
}

// A desktop notification's body is cut, so a long todo cannot fill the screen.
void show_notification(const RunReports& reports, const std::string& title,
                       const std::string& body) {
  reports.notify(title, common::truncate_code_points(body, 180));
}

}  // namespace

// What one watcher of one dispatch follows.
struct TodoRuns::Watch {
  std::string id;
  std::string name;
  std::string dir;
  uint64_t generation = 0;
  SharedRunReports reports;
};

uint64_t TodoRuns::next_generation(const std::string& id) {
  std::lock_guard lock(mutex_);
  return ++generations_[id];
}

bool TodoRuns::current_generation(const std::string& id, uint64_t generation) {
  std::lock_guard lock(mutex_);
  return generations_[id] == generation;
}

void TodoRuns::notify_done(const Watch& w, const std::string& content) {
  {
    std::lock_guard lock(mutex_);
    if (!announced_.emplace(w.id, w.generation).second) return;
  }
  w.reports->emit("todo-done",
                  OrderedJson{{"id", w.id}, {"project", w.name}, {"content", content}});
  show_notification(*w.reports, "待办已完成", w.name + "：" + content);
}

// A merged result: announce when it made the todo done; always tell the page.
void TodoRuns::after_merge(const Watch& w) {
  if (auto t = find_todo(w.id); t && t->status == "done") notify_done(w, t->content);
  w.reports->emit("ledger-changed", nullptr);
}

// One look: true when the watcher is finished.
bool TodoRuns::look(const Watch& w) {
  auto t = find_todo(w.id);
  if (!t) return true;
  if (t->status == "done") {
    notify_done(w, t->content);
    return true;
  }
  if (ingest_todo_result(w.id, w.dir, w.name)) {
    after_merge(w);
    return true;
  }
  return false;
}

void TodoRuns::watch_dispatched(const Watch& w, const WatchTimings& t) {
  for (int cycle = 0; cycle < t.dispatched_cycles; ++cycle) {
    if (!threads_.pause(t.dispatched_period)) return;
    if (!current_generation(w.id, w.generation)) return;
    if (look(w)) return;
  }
}

void TodoRuns::watch_terminal(const Watch& w, const std::string& exit_file, const WatchTimings& t) {
  for (int cycle = 0; cycle < t.terminal_cycles; ++cycle) {
    if (!threads_.pause(t.terminal_period)) return;
    if (!current_generation(w.id, w.generation)) return;
    if (look(w)) return;
    std::error_code ec;
    if (!fs::exists(exit_file, ec)) continue;
    for (int wait = 0; wait < t.grace_waits; ++wait) {
      if (!threads_.pause(t.grace_period)) return;
      if (!current_generation(w.id, w.generation)) return;
      if (auto todo = find_todo(w.id); todo && todo->status == "done") {
        notify_done(w, todo->content);
        return;
      }
      if (ingest_todo_result(w.id, w.dir, w.name)) {
        after_merge(w);
        return;
      }
    }
    if (!current_generation(w.id, w.generation)) return;
    const std::string exit_text = exit_code_text(exit_file);
    mark_todo_failed(w.id, agent_exit_reason(exit_file));
    w.reports->emit("todo-failed", OrderedJson{{"id", w.id}, {"exitCode", exit_text}});
    show_notification(*w.reports, "待办执行失败", w.name + "：Agent 退出码 " + exit_text);
    w.reports->emit("ledger-changed", nullptr);
    return;
  }
}

void TodoRuns::start_watchers(const std::string& todo_id, const DispatchOutcome& outcome,
                              SharedRunReports reports, const WatchTimings& timings) {
  Watch w{todo_id, outcome.project_name, outcome.project_path, next_generation(todo_id),
          std::move(reports)};
  (void)threads_.start([this, w, timings] { watch_dispatched(w, timings); });
  if (outcome.exit_file)
    (void)threads_.start([this, w, exit_file = *outcome.exit_file, timings] {
      watch_terminal(w, exit_file, timings);
    });
}

void TodoRuns::end_watchers(const std::string& todo_id) { (void)next_generation(todo_id); }

Result<std::string> TodoRuns::run_todo(const std::string& todo_id,
                                       const std::optional<std::string>& agent_id, bool prefer_cli,
                                       SharedRunReports reports, DispatchHost& host,
                                       const WatchTimings& timings) {
  PALIMAR_TRY(store::require_permission(store::Capability::kExecute));
  auto outcome = dispatch_todo(todo_id, agent_id, std::nullopt, prefer_cli, host);
  PALIMAR_TRY(outcome);
  start_watchers(todo_id, *outcome, std::move(reports), timings);
  return outcome->message;
}

}  // namespace palimar::work
