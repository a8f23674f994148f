#include "assistant/tasks.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "assistant/chat.h"
#include "common/clock.h"
#include "common/named_thread.h"
#include "common/text.h"
#include "common/time.h"
#include "store/config.h"
#include "store/container.h"
#include "store/project.h"

namespace palimar::assistant {
namespace {

constexpr size_t kMaxTasks = 30;
constexpr const char* kFallbackBrief =
    "1. 阅读项目契约与当前待办；\n2. 在项目目录内完成待办描述的工作；\n3. 自测并检查改动；\n4. "
    "按契约追加一条本次任务汇总记录，并写 todo_update done。";

std::string now_text() { return common::format_rfc3339_local(common::clock().now()); }

bool is_live(const AssistantTask& t) {
  return t.stage == "planning" || t.stage == "launching" || t.stage == "running" ||
         t.stage == "waiting";
}

}  // namespace

void TaskBoard::run(const TaskLinks& links, const std::string& task_id, const std::string& todo_id,
                    const std::string& project, const std::string& path,
                    const std::string& content) {
  const store::Config config = store::load_config();
  std::vector<AssistantMessage> ask = {{"user",
                                        "请为下面这条待办写一份简洁执行简报（最多 6 "
                                        "行），包含：目标、具体步骤、验收标准、完成后必须回写 "
                                        "todo_update done。不要寒暄，不要输出代码块。\n\n待办：" +
                                            content,
                                        {}}};
  auto reply = ask_assistant(
      "项目：" + project + "\n工作目录：" + path + "\n待办：" + content + "\n", ask, config,
      [&links](const store::Config& c, std::string_view system_prompt,
               const std::vector<AssistantMessage>& conversation) {
        return links.chat(c, system_prompt, conversation);
      });
  const std::string brief =
      reply ? common::truncate_code_points(*reply, 800) : std::string(kFallbackBrief);
  if (stopping_) return;
  const auto emit_changed = [&links] { links.emit_changed(); };
  update(task_id, "launching", std::nullopt, "正在选择项目原 Agent…", emit_changed);
  auto launch = links.dispatch_todo(todo_id, brief);
  if (!launch) {
    update(task_id, "failed", std::nullopt, launch.error(), emit_changed);
    return;
  }
  update(task_id, launch->mode == work::DispatchMode::kTerminal ? "running" : "waiting",
         launch->agent, launch->message, emit_changed);
  links.set_todo_supervised(todo_id, true);
  links.supervise(task_id, todo_id, project, path, content, launch->agent, launch->exit_code_file,
                  [this] { return stopping_.load(); });
}

OrderedJson assistant_task_to_value(const AssistantTask& t) {
  OrderedJson v = OrderedJson::object();
  v["id"] = t.id;
  v["todoId"] = t.todo_id;
  v["project"] = t.project;
  v["content"] = t.content;
  v["agent"] = t.agent;
  v["stage"] = t.stage;
  v["message"] = t.message;
  v["startedAt"] = t.started_at;
  v["updatedAt"] = t.updated_at;
  return v;
}

Result<std::string> TaskBoard::start(std::shared_ptr<const TaskLinks> links,
                                     const std::string& todo_id) {
  const std::vector<work::Todo> todos = links->derive_todos(store::read_ledger());
  const work::Todo* todo = nullptr;
  for (const auto& t : todos) {
    if (t.id == todo_id) {
      todo = &t;
      break;
    }
  }
  if (!todo) return make_error("待办不存在");
  const std::string& project_name = todo->project;
  std::optional<store::Project> project;
  for (const auto& p : store::load_projects()) {
    if (p.name == project_name) {
      project = p;
      break;
    }
  }
  if (!project) return make_error("待办对应的项目未登记");
  if (store::is_container(*project))
    return make_error(
        "这是容器目录，记账/注入/导入已暂停。请在项目页选择「仍然保留」或移除后登记具体子项目。");
  const std::string content = todo->content;

  AssistantTask task;
  task.id = "task-" +
            common::replace_all(common::format_local(common::clock().now(), "%Y%m%d%H%M%S%.3f"),
                                ".", "") +
            "-" + todo_id;
  task.todo_id = todo_id;
  task.project = project->name;
  task.content = content;
  task.stage = "planning";
  task.message = "AI 正在拆解任务…";
  task.started_at = task.updated_at = now_text();
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return make_error("程序正在退出");
    // Two agents on one todo would race for its result: one supervised hand-over at a time.
    for (const auto& t : tasks_) {
      if (t.todo_id == todo_id && is_live(t)) return make_error("该待办已在 AI 监督中");
    }
    auto same = std::find_if(tasks_.begin(), tasks_.end(),
                             [&](const AssistantTask& t) { return t.id == task.id; });
    if (same != tasks_.end()) {
      *same = task;
    } else {
      if (tasks_.size() >= kMaxTasks) tasks_.erase(tasks_.begin());
      tasks_.push_back(task);
    }
    // Runs that have ended are joined here, so their threads do not pile up.
    for (auto it = runs_.begin(); it != runs_.end();) {
      if (it->finished->load()) {
        it->thread.join();
        it = runs_.erase(it);
      } else {
        ++it;
      }
    }
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread thread = common::spawn_named_thread(
        "assistant-task",
        [this, links, task_id = task.id, todo_id, name = project->name, path = project->path,
         content] { run(*links, task_id, todo_id, name, path, content); },
        [finished] { *finished = true; });
    runs_.push_back({std::move(thread), finished});
  }
  links->emit_changed();
  return "AI 已接手：正在拆解「" + common::truncate_code_points(content, 40) +
         "」。左侧任务面板会同步阶段、实际执行 Agent 和监督结果，你现在可以继续对话。";
}

void TaskBoard::update(const std::string& task_id, const std::string& stage,
                       const std::optional<std::string>& agent, const std::string& message,
                       const std::function<void()>& emit_changed) {
  {
    std::lock_guard lock(mutex_);
    for (auto& t : tasks_) {
      if (t.id != task_id) continue;
      t.stage = stage;
      if (agent) t.agent = *agent;
      t.message = common::truncate_code_points(message, 160);
      t.updated_at = now_text();
    }
  }
  if (emit_changed) emit_changed();
}

std::vector<AssistantTask> TaskBoard::list() const {
  std::vector<AssistantTask> copy;
  {
    std::lock_guard lock(mutex_);
    copy = tasks_;
  }
  std::stable_sort(copy.begin(), copy.end(), [](const AssistantTask& a, const AssistantTask& b) {
    return a.started_at > b.started_at;
  });
  return copy;
}

void TaskBoard::stop() {
  std::vector<Run> runs;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    runs.swap(runs_);
  }
  for (auto& r : runs) {
    if (r.thread.joinable()) r.thread.join();
  }
  std::lock_guard lock(mutex_);
  stopping_ = false;
}

}  // namespace palimar::assistant
