// The assistant's hand-over of a todo, end to end in the test host: the command picks the
// project's command-line agent, a terminal (a stand-in that runs its command) starts the
// launch script, the agent writes its result file, and the supervision ends the todo as
// done. The agent takes no task arguments, so the task also went to the clipboard.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "common/file_io.h"
#include "common/json.h"
#include "store/ledger.h"
#include "store/paths.h"
#include "store/project.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/uihost_process.h"
#include "work/todos.h"

namespace palimar::work {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_program(const fs::path& file, const std::string& text) {
  ASSERT_TRUE(common::write_file_atomic(file, text));
  fs::permissions(file, fs::perms(0755));
}

// A home with a project whose executor is the command-line agent `agent_script` (on PATH
// as "gemini"), one open todo "t1", and a terminal that runs what it is given.
void seed_home(const palimar::testing::TempHome& home, palimar::testing::ScopedEnv& env,
               const std::string& agent_script, fs::path& project_dir) {
  const fs::path bin = home.path() / "bin";
  project_dir = home.path() / "code" / "app";
  fs::create_directories(bin);
  fs::create_directories(project_dir);
  fs::create_directories(store::data_dir());
  // The terminal runs what follows "-e", as a real one would in its window.
  write_program(bin / "x-terminal-emulator",
                "#!/bin/sh\n[ \"$1\" = -T ] && [ \"$3\" = -e ] || exit 2\nshift 3\nexec \"$@\"\n");
  write_program(bin / "gemini", agent_script);
  env.set("PATH", bin.string() + ":/usr/bin:/bin");
  env.set("DISPLAY", ":0");
  env.unset("PALIMAR_API_KEY");

  store::Project app;
  app.id = "p-app";
  app.name = "app";
  app.path = project_dir.string();
  app.added_at = "2025-01-01T00:00:00Z";
  app.executor_agent = "gemini-cli";
  ASSERT_TRUE(store::save_projects({app})) << store::save_projects({app}).error();
  store::LedgerEntry todo;
  todo.id = "t1";
  todo.kind = "todo";
  todo.timestamp = "2025-01-01T00:00:00Z";
  todo.project = "app";
  todo.agent = "Palimar";
  todo.summary = "写一个函数";
  ASSERT_TRUE(store::append_ledger_entry(todo));
}

// The task until it settles: its last answer from list_assistant_tasks.
Json settled_task(palimar::testing::UiHostProcess& host, const std::string& todo_id) {
  Json task;
  for (int i = 0; i < 300; ++i) {
    std::this_thread::sleep_for(100ms);
    const Json tasks = host.invoke("list_assistant_tasks", Json::object()).value("ok", Json());
    if (!tasks.is_array()) continue;
    for (const auto& t : tasks)
      if (t.value("todoId", "") == todo_id) task = t;
    const std::string stage = task.value("stage", "");
    if (stage == "done" || stage == "failed") break;
  }
  return task;
}

TEST(UiHostDispatch, TheAssistantHandsATodoToATerminalAgentThatReportsDone) {
  palimar::testing::TempHome home;
  palimar::testing::ScopedEnv env;
  fs::path project_dir;
  seed_home(home, env,
            "#!/bin/sh\nmkdir -p .palimar\nprintf '%s' '{\"status\":\"done\",\"summary\":\"ok\"}' "
            "> \".palimar/todo-$PALIMAR_TODO_ID.json\"\n",
            project_dir);
  if (::testing::Test::HasFatalFailure()) return;

  palimar::testing::UiHostProcess host;
  ASSERT_TRUE(host.ready()) << host.line();
  const Json started = host.invoke("assistant_dispatch_todo", Json{{"todoId", "t1"}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();

  ASSERT_EQ(settled_task(host, "t1").value("stage", ""), "done");

  store::invalidate_ledger_cache();
  const auto todos = derive_todos();
  ASSERT_EQ(todos.size(), 1u);
  EXPECT_EQ(todos[0].status, "done");
  EXPECT_FALSE(fs::exists(project_dir / ".palimar" / "todo-t1.json"));  // merged, then removed
  auto task_text = common::read_file(store::data_dir() / "scripts" / "todo-t1.md");
  ASSERT_TRUE(task_text);
  const std::string task = *task_text;
  EXPECT_TRUE(task.starts_with("执行 Palimar 待办 t1：写一个函数\n")) << task;
  EXPECT_NE(task.find("\nAI 助理拆解（供参考，不必逐字复述）：\n"), std::string::npos) << task;

  const auto clip = palimar::testing::http_request(
      host.port(), "GET", "/__bridge/clipboard?token=" + host.token(), "", "");
  ASSERT_EQ(clip.status, 200) << clip.body;
  auto texts = common::parse_json(clip.body);
  ASSERT_TRUE(texts && (*texts)["texts"].is_array()) << clip.body;
  ASSERT_EQ((*texts)["texts"].size(), 1u) << clip.body;
  const std::string pasted = (*texts)["texts"][0].get<std::string>();
  EXPECT_TRUE(
      pasted.starts_with("Palimar 待办 todo:t1\n项目：app\n目录：" + project_dir.string() + "\n"))
      << pasted;
  EXPECT_NE(pasted.find("\n任务：写一个函数\n"), std::string::npos) << pasted;
  EXPECT_EQ(
      palimar::testing::http_request(host.port(), "GET", "/__bridge/clipboard?token=x", "", "")
          .status,
      403);
}

// The run: the agent answers "API error 529" on its error output and exits 2
// without reporting. The hand-over ends as failed and says why, the todo's lastError
// carries the same reason, and the stage it was started with is gone.
TEST(UiHostDispatch, AnAgentThatFailsLeavesItsReasonOnTheTodoAndTheHandOver) {
  palimar::testing::TempHome home;
  palimar::testing::ScopedEnv env;
  fs::path project_dir;
  seed_home(home, env, "#!/bin/sh\necho 'API error 529' >&2\nexit 2\n", project_dir);
  if (::testing::Test::HasFatalFailure()) return;

  palimar::testing::UiHostProcess host;
  ASSERT_TRUE(host.ready()) << host.line();
  const Json started = host.invoke("assistant_dispatch_todo", Json{{"todoId", "t1"}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  const Json task = settled_task(host, "t1");
  ASSERT_EQ(task.value("stage", ""), "failed") << task.dump();
  EXPECT_NE(task.value("message", "").find("最后的错误输出：API error 529"), std::string::npos)
      << task.dump();

  const Json snapshot = host.invoke("get_snapshot", Json::object()).value("ok", Json());
  ASSERT_TRUE(snapshot.contains("todos")) << snapshot.dump().substr(0, 400);
  ASSERT_EQ(snapshot["todos"].size(), 1u);
  const Json& todo = snapshot["todos"][0];
  EXPECT_EQ(todo.value("status", ""), "failed");
  EXPECT_EQ(todo.value("lastError", ""), "Agent 退出码 2，且未回写完成：API error 529");
  EXPECT_EQ(todo.value("dispatchStage", "?"), "");
}

}  // namespace
}  // namespace palimar::work
