#include "assistant/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "assistant_fixture.h"

namespace palimar::assistant {
namespace {

work::Todo todo(const std::string& id, const std::string& project, const std::string& content) {
  work::Todo t;
  t.id = id;
  t.project = project;
  t.content = content;
  t.status = "open";
  return t;
}

// Polls for about two seconds at most, 200 tries 10 ms apart, and returns a copy of the task, or
// nothing if the stage never showed. A stage that passes between two looks is missed, so the tests
// wait only for stages that last.
std::optional<AssistantTask> task_for(const TaskBoard& board, const std::string& todo_id,
                                      const std::string& stage) {
  for (int i = 0; i < 200; ++i) {
    for (const auto& t : board.list())
      if (t.todo_id == todo_id && t.stage == stage) return t;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

class AssistantTasks : public ::testing::Test {
 protected:
  // Work tracking as the tests script it: t2's launch is blocked by a dependency, the
  // others start codex in a terminal; the model is switched off. A settling supervision
  // waits for `release` and then reports the todo done; the other waits for the stop.
  class ScriptedLinks final : public TaskLinks {
   public:
    // Keeps a reference to the fixture, so the links must not be used once it is gone.
    ScriptedLinks(AssistantTasks& test, bool settles) : test_(test), settles_(settles) {}
    std::vector<work::Todo> derive_todos(const store::LedgerList&) const override {
      return test_.todos;
    }
    Result<LaunchResult> dispatch_todo(const std::string& id,
                                       const std::string& extra) const override {
      // Runs on a board thread while the test thread reads `briefs`, hence the lock. The brief is
      // noted before the refusal of t2.
      std::lock_guard lock(test_.mutex);
      test_.briefs.push_back(extra);
      if (id == "t2") return make_error("待办被依赖阻塞：先完成 t1（或调整依赖）");
      return LaunchResult{"已在终端启动 codex", "codex", work::DispatchMode::kTerminal,
                          "/tmp/exit"};
    }
    void set_todo_supervised(const std::string&, bool on) const override { test_.supervised = on; }
    void supervise(const std::string& task_id, const std::string&, const std::string&,
                   const std::string&, const std::string&, const std::string&, const std::string&,
                   const std::function<bool()>& stopping) const override {
      // Returns without settling the task; only a stop ends this wait.
      if (!settles_) {
        while (!stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return;
      }
      while (!test_.release && !stopping())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // The report goes to the fixture's own `board`, whichever board started the task, so
      // settling links fit only that one. A second board needs `settles` false.
      test_.board.update(task_id, "done", std::nullopt, "已按契约回写 todo_update done",
                         [this] { emit_changed(); });
    }
    void emit_changed() const override { ++test_.events; }
    Result<std::string> chat(const store::Config&, std::string_view,
                             const std::vector<AssistantMessage>&) const override {
      // With no model to ask, the launch has to fall back on its fixed brief.
      return make_error("请先在设置中启用 API 助理");
    }

   private:
    AssistantTasks& test_;
    const bool settles_;
  };

  void SetUp() override {
    testing::register_test_project(home.path() / "p", "p1", "Proj");
    todos.push_back(todo("t1", "Proj", std::string(100, 'x')));
    todos.push_back(todo("t2", "Proj", "second"));
    todos.push_back(todo("orphan", "Nowhere", "x"));
  }
  // The board is declared before the mutex, the briefs and the flags, so these would be destroyed
  // while its threads could still use them. Raising `release` and stopping here ends the threads
  // first.
  void TearDown() override {
    release = true;
    board.stop();
  }
  testing::TempHome home;
  std::vector<work::Todo> todos;
  TaskBoard board;
  std::shared_ptr<const TaskLinks> links = std::make_shared<ScriptedLinks>(*this, true);
  std::mutex mutex;
  std::vector<std::string> briefs;
  std::atomic<bool> supervised{false}, release{false};
  std::atomic<int> events{0};
};

TEST_F(AssistantTasks, HandsOverWithTheFixedBriefAndRefusesASecondDispatchUnderSupervision) {
  auto started = board.start(links, "t1");
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(*started,
            "AI 已接手：正在拆解「" + std::string(40, 'x') +
                "」。左侧任务面板会同步阶段、实际执行 Agent 和监督结果，你现在可以继续对话。");
  // Supervision cannot finish before `release` is set, so "running" lasts and can be polled for.
  auto running = task_for(board, "t1", "running");
  ASSERT_TRUE(running);
  EXPECT_EQ(running->agent, "codex");
  EXPECT_EQ(running->id.rfind("task-", 0), 0u);
  EXPECT_TRUE(supervised);
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(briefs.size(), 1u);
    EXPECT_EQ(briefs[0].rfind("1. 阅读项目契约与当前待办；", 0), 0u);
  }
  EXPECT_EQ(board.start(links, "t1").error(), "该待办已在 AI 监督中");
  release = true;
  ASSERT_TRUE(task_for(board, "t1", "done"));
  EXPECT_GE(events.load(), 3);  // added, launching, running (and done)
  // Settled, the same todo may be handed over again, as a new task.
  ASSERT_TRUE(board.start(links, "t1"));
}

TEST_F(AssistantTasks, RefusalsAndAFailedLaunch) {
  EXPECT_EQ(board.start(links, "nope").error(), "待办不存在");
  EXPECT_EQ(board.start(links, "orphan").error(), "待办对应的项目未登记");
  // The start itself succeeds; the blocked launch comes later and is seen only as the failed stage
  // and its message.
  ASSERT_TRUE(board.start(links, "t2"));
  auto failed = task_for(board, "t2", "failed");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message, "待办被依赖阻塞：先完成 t1（或调整依赖）");
  const auto value = assistant_task_to_value(*failed);
  EXPECT_EQ(value.begin().key(), "id");
  EXPECT_EQ(value.size(), 9u);
}

// Each application has its own board: a hand-over on one is neither listed nor refused on
// another, and stopping one ends only its own threads.
TEST_F(AssistantTasks, EachBoardHoldsOnlyItsOwnHandOvers) {
  TaskBoard other;
  const auto other_links = std::make_shared<ScriptedLinks>(*this, false);
  ASSERT_TRUE(board.start(links, "t1"));
  ASSERT_TRUE(task_for(board, "t1", "running"));
  EXPECT_TRUE(other.list().empty());
  ASSERT_TRUE(other.start(other_links, "t1"));
  ASSERT_TRUE(task_for(other, "t1", "running"));
  other.stop();
  // `release` is still false, so this task is running only if the other board's stop left it
  // alone.
  EXPECT_TRUE(task_for(board, "t1", "running"));
  release = true;
  EXPECT_TRUE(task_for(board, "t1", "done"));
}

}  // namespace
}  // namespace palimar::assistant
