#pragma once
// Todos handed to the assistant: a brief from the chat model, the launch of the
// project's own agent, and its supervision until the agent reports, fails or runs out of
// time. The task list lives on a TaskBoard the application owns, in memory only; every
// change is announced with "assistant-task-changed" (payload null).

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "assistant/manage.h"
#include "common/json.h"
#include "common/result.h"
#include "store/ledger.h"
#include "work/dispatch.h"
#include "work/todos.h"

namespace palimar::assistant {

struct AssistantTask {
  std::string id;
  std::string todo_id;
  std::string project;
  std::string content;
  std::string agent;
  std::string stage;  // planning, launching, running, waiting, done, failed, timeout
  std::string message;
  std::string started_at;
  std::string updated_at;
};

OrderedJson assistant_task_to_value(const AssistantTask& task);

struct LaunchResult {
  std::string message;
  std::string agent;
  work::DispatchMode mode = work::DispatchMode::kFolder;
  std::string exit_code_file;
};

// What a hand-over calls of work tracking, of the model and of the windows. The caller
// implements it; the board keeps it alive until the hand-over's thread has ended.
class TaskLinks {
 public:
  virtual ~TaskLinks() = default;

  virtual std::vector<work::Todo> derive_todos(const store::LedgerList& ledger) const = 0;
  // Launches the todo's agent with `extra_instruction` as its brief.
  virtual Result<LaunchResult> dispatch_todo(const std::string& todo_id,
                                             const std::string& extra_instruction) const = 0;
  virtual void set_todo_supervised(const std::string& todo_id, bool supervised) const = 0;
  // Runs until the todo is settled or `stopping` answers true; moves the task through
  // the board's update.
  virtual void supervise(const std::string& task_id, const std::string& todo_id,
                         const std::string& project, const std::string& path,
                         const std::string& content, const std::string& agent,
                         const std::string& exit_code_file,
                         const std::function<bool()>& stopping) const = 0;
  // Tells the windows that the task list changed.
  virtual void emit_changed() const = 0;
  virtual Result<std::string> chat(const store::Config& config, std::string_view system_prompt,
                                   const std::vector<AssistantMessage>& conversation) const = 0;
};

// The hand-overs of one application and their threads; none outlives the board.
class TaskBoard {
 public:
  TaskBoard() = default;
  TaskBoard(const TaskBoard&) = delete;
  TaskBoard& operator=(const TaskBoard&) = delete;
  ~TaskBoard() { stop(); }

  // The start text, or "待办不存在", "待办对应的项目未登记", the container refusal or
  // "该待办已在 AI 监督中". The brief, launch and supervision run on a thread of the
  // board, which holds `links` until it ends.
  Result<std::string> start(std::shared_ptr<const TaskLinks> links, const std::string& todo_id);

  void update(const std::string& task_id, const std::string& stage,
              const std::optional<std::string>& agent, const std::string& message,
              const std::function<void()>& emit_changed);

  // Newest startedAt first.
  std::vector<AssistantTask> list() const;

  // Asks every running hand-over to stop and waits for its thread (at quit); later
  // hand-overs may start again.
  void stop();

 private:
  struct Run {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  void run(const TaskLinks& links, const std::string& task_id, const std::string& todo_id,
           const std::string& project, const std::string& path, const std::string& content);

  mutable std::mutex mutex_;
  std::vector<AssistantTask> tasks_;
  std::vector<Run> runs_;
  std::atomic<bool> stopping_{false};
};

}  // namespace palimar::assistant
