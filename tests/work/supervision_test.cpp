#include "work/supervision.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "work/run_failure.h"
#include "work/todos.h"
#include "work_fixture.h"

namespace palimar::work {
namespace {

using palimar::testing::write_text;
using testing::WorkTest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Update {
  std::string task, stage;
  std::optional<std::string> agent;
  std::string message;
};

// Records what the supervision reports; `quitting` stands for a program shutting down.
struct RecordingLinks : SupervisionLinks {
  RecordingLinks(std::vector<Update>& u, std::vector<std::pair<std::string, OrderedJson>>& e,
                 bool quit = false)
      : updates(u), events(e), quitting(quit) {}
  void update_task(const std::string& task, const std::string& stage,
                   const std::optional<std::string>& agent, const std::string& msg) const override {
    updates.push_back({task, stage, agent, msg});
  }
  void emit(std::string_view name, const OrderedJson& payload) const override {
    events.emplace_back(std::string(name), payload);
  }
  bool stopping() const override { return quitting; }

  std::vector<Update>& updates;
  std::vector<std::pair<std::string, OrderedJson>>& events;
  bool quitting;
};

class SupervisionTest : public WorkTest {
 protected:
  SupervisionContext context(const std::string& todo_id,
                             std::optional<std::string> exit_file = std::nullopt) {
    return {"task-1", todo_id,         app_dir_.string(),   "app",
            "Codex",  "do " + todo_id, std::move(exit_file)};
  }
  void run(const SupervisionContext& c, int polls) {
    supervise_dispatched_todo(c, RecordingLinks(updates, events), {1ms, polls});
  }
  TodoState state(const std::string& id) {
    auto states = load_todo_states();
    auto it = states.find(id);
    return it == states.end() ? TodoState{} : it->second;
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.first);
    return out;
  }

  std::vector<Update> updates;
  std::vector<std::pair<std::string, OrderedJson>> events;
};

TEST_F(SupervisionTest, AResultFileReportingDoneEndsItAtTheNextPoll) {
  todo("t1", "2025-01-01T10:00:00Z");
  set_todo_supervised("t1", true);
  write_text(app_dir_ / ".palimar/todo-t1.json", R"({"status":"done","summary":"ok"})");
  run(context("t1"), 5);

  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].task, "task-1");
  EXPECT_EQ(updates[0].stage, "done");
  EXPECT_EQ(updates[0].agent, "Codex");
  EXPECT_EQ(updates[0].message, "已按契约回写 todo_update done");
  ASSERT_EQ(event_names(), std::vector<std::string>{"todo-supervised-done"});
  EXPECT_EQ(
      events[0].second,
      (OrderedJson{{"id", "t1"}, {"project", "app"}, {"content", "do t1"}, {"agent", "Codex"}}));
  EXPECT_FALSE(state("t1").supervised);
  bool done = false;
  for (const auto& t : derive_todos())
    if (t.id == "t1") done = t.status == "done" && !t.supervised;
  EXPECT_TRUE(done);
}

TEST_F(SupervisionTest, ADeletedTodoEndsAsFailedWithoutCountingAFailure) {
  set_todo_supervised("gone", true);
  run(context("gone", (home_.path() / "exit").string()), 5);

  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].stage, "failed");
  EXPECT_EQ(updates[0].agent, std::nullopt);
  EXPECT_EQ(updates[0].message, "待办已被删除");
  EXPECT_TRUE(events.empty());
  const TodoState s = state("gone");
  EXPECT_FALSE(s.supervised);
  EXPECT_EQ(s.attempts, 0u);
  EXPECT_EQ(s.last_error, "");
}

// The first poll that sees the exit file waits one more poll for a late report.
TEST_F(SupervisionTest, AnExitFileFailsTheTodoOnlyWhenSeenTwice) {
  struct Case {
    const char* name;
    int polls;
    bool unreadable;
    const char* code;               // empty: no failure expected
    const char* error_output = "";  // what the launch script kept of the agent's errors
  };
  const Case cases[] = {
      {"seen once", 1, false, ""},
      {"seen twice", 2, false, "7"},
      {"unreadable", 3, true, "?"},
      {"with its error output", 2, false, "7", "\x1b[31mAPI error 529\x1b[0m\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    updates.clear();
    events.clear();
    const std::string id = std::string("e") + std::to_string(&c - cases);
    todo(id, "2025-01-01T10:00:00Z");
    set_todo_supervised(id, true);
    const auto exit_file = home_.path() / ("exit-" + id);
    if (c.unreadable)
      fs::create_directories(exit_file);
    else
      write_text(exit_file, "  7\n");
    if (*c.error_output) write_text(error_output_path(exit_file), c.error_output);
    run(context(id, exit_file.string()), c.polls);

    ASSERT_EQ(updates.size(), 1u);
    const TodoState s = state(id);
    EXPECT_FALSE(s.supervised);
    if (std::string(c.code).empty()) {
      EXPECT_EQ(updates[0].stage, "timeout");
      EXPECT_EQ(s.status, "doing");
      EXPECT_EQ(s.attempts, 0u);
      EXPECT_TRUE(events.empty());
      continue;
    }
    const std::string code = c.code;
    EXPECT_EQ(updates[0].stage, "failed");
    EXPECT_EQ(updates[0].agent, "Codex");
    const std::string said = *c.error_output ? "；最后的错误输出：API error 529" : "";
    EXPECT_EQ(updates[0].message, "Agent 已退出（exit " + code + "），但没有回写 todo_update done" +
                                      said + "；请查看终端输出或改为手动执行。");
    EXPECT_EQ(s.status, "failed");
    EXPECT_EQ(s.attempts, 1u);
    EXPECT_EQ(s.last_error, "Agent 退出码 " + code + "，且未回写完成" +
                                (*c.error_output ? "：API error 529" : ""));
    EXPECT_EQ(event_names(), std::vector<std::string>{"ledger-changed"});
  }
}

TEST_F(SupervisionTest, AFailedReportDoesNotEndItBeforeTheTimeLimit) {
  todo("t4", "2025-01-01T10:00:00Z");
  update("t4", "failed", "2025-01-01T10:05:00Z");
  set_todo_supervised("t4", true);
  run(context("t4"), 3);

  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].stage, "timeout");
  EXPECT_EQ(updates[0].agent, std::nullopt);
  EXPECT_EQ(updates[0].message, "24 小时内没有收到 todo_update done");
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(state("t4").supervised);
}

TEST_F(SupervisionTest, AQuittingProgramEndsItWithoutWriting) {
  todo("t5", "2025-01-01T10:00:00Z");
  set_todo_supervised("t5", true);
  supervise_dispatched_todo(context("t5"), RecordingLinks(updates, events, true), {1h, 17280});
  EXPECT_TRUE(updates.empty());
  EXPECT_TRUE(state("t5").supervised);
}

}  // namespace
}  // namespace palimar::work
