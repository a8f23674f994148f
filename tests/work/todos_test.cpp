#include "work/todos.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <thread>

#include "common/file_io.h"
#include "work_fixture.h"

namespace palimar::work {
namespace {

using testing::WorkTest;
namespace fs = std::filesystem;

std::vector<std::string> ids(const std::vector<Todo>& todos) {
  std::vector<std::string> out;
  for (const auto& t : todos) out.push_back(t.id + ":" + t.status);
  return out;
}

// Returns the first match as a reference into the given vector, which must outlive it. A missing
// id throws, so the test fails with the id named instead of reading through a null pointer.
const Todo& by_id(const std::vector<Todo>& todos, const std::string& id) {
  for (const auto& t : todos)
    if (t.id == id) return t;
  throw std::runtime_error("no todo " + id);
}

TEST_F(WorkTest, LedgerUpdatesApplyOnlyToEarlierTodosAndUntrustedEntriesAreSkipped) {
  update("a", "done", "2025-01-01T09:00:00Z");  // before its todo: no effect
  todo("a", "2025-01-01T08:00:00Z");
  todo("b", "2025-01-01T08:01:00Z", "app", R"(,"trusted":false)");
  todo("c", "2025-01-01T08:02:00Z", "app", R"(,"trusted":"false")");
  todo("d", "2025-01-01T08:03:00Z", "app", R"(,"trusted":null)");
  line(R"({"id":"e","type":"todo","timestamp":"2025-01-01T08:04:00Z","content":"in content"})");
  update("c", "DONE", "2025-01-01T09:00:00Z");  // unknown status
  update("d", "doing", "2025-01-01T09:05:00Z");
  todo("a", "2025-01-01T08:05:00Z");  // a second todo with the same id
  update("a", "done", "2025-01-01T09:10:00Z");

  const auto todos = derive_todos_with(*store::read_ledger(), {});
  ASSERT_EQ(todos.size(), 5u);
  // b is hidden and the other five remain. Doing comes first, then the open ones from newest to
  // oldest (08:05, 08:04, 08:02), then done.
  EXPECT_EQ(ids(todos),
            (std::vector<std::string>{"d:doing", "a:open", "e:open", "c:open", "a:done"}));
  EXPECT_EQ(by_id(todos, "e").content, "");  // the text comes from summary only
  EXPECT_EQ(by_id(todos, "e").source, "agent");
  // The unknown status "DONE" changes nothing on c, its source included. The valid update on d
  // makes the agent its source and moves updated_at to the update's time.
  EXPECT_EQ(by_id(todos, "c").source, "user");
  EXPECT_EQ(by_id(todos, "d").source, "agent");
  EXPECT_EQ(by_id(todos, "d").updated_at, "2025-01-01T09:05:00Z");
}

TEST_F(WorkTest, TheNewerOfStateAndLedgerDecides) {
  todo("t", "2025-03-01T02:00:00Z");
  update("t", "doing", "2025-03-01T03:00:00.500Z");
  const auto entries = *store::read_ledger();
  struct Case {
    const char* name;
    const char* state_time;
    const char* state_status;
    const char* want_status;
    const char* want_source;
  };
  // The ledger's last word is "doing" at 03:00:00.5Z. The third row is 11:00:00.5 at +08:00, which
  // is the same instant, and the tie goes to the state. In the last row the newer state has no
  // status to give, so "doing" stays, yet the source still becomes "user".
  const Case cases[] = {
      // 10:00 at +08:00 is 02:00Z: older, although its text sorts higher.
      {"instants, not texts", "2025-03-01T10:00:00+08:00", "done", "doing", "agent"},
      {"state a minute later", "2025-03-01T03:01:00.500Z", "done", "done", "user"},
      {"same instant", "2025-03-01 11:00:00.5+08:00", "failed", "failed", "user"},
      {"empty time is older than any text", "", "done", "doing", "agent"},
      {"newer state without status", "2025-03-02T00:00:00Z", "", "doing", "user"},
  };
  for (const Case& c : cases) {
    TodoStates states;
    // Indexing creates the state for t with default values, so each case sets only the time and
    // the status.
    states["t"].updated_at = c.state_time;
    states["t"].status = c.state_status;
    const auto todos = derive_todos_with(entries, states);
    ASSERT_EQ(todos.size(), 1u);
    EXPECT_EQ(todos[0].status, c.want_status) << c.name;
    EXPECT_EQ(todos[0].source, c.want_source) << c.name;
  }
}

// Which side is newer is a question of instants; texts decide only where a time does
// not read. Each row: the state's time, the ledger's time, whether the state wins.
TEST_F(WorkTest, NewerIsDecidedByInstantsWhateverTheirSpelling) {
  struct Case {
    const char* state;
    const char* ledger;
    bool state_wins;
  };
  // Some rows separate instants from texts. The lower-case "t" would sort after "T" and win as
  // text, but read as a time it is one second older and loses. A tenth fraction digit is ignored,
  // which makes that row a tie, and second 60 counts as no later than second 59. Where a side does
  // not read, as with "garbage" or month 13, plain text order decides: "g" sorts after "2", and
  // "2025-13" after "2025-12".
  const Case cases[] = {
      {"2025-01-01T00:00:01Z", "2025-01-01T00:00:00Z", true},
      {"2025-01-01T00:00:00Z", "2025-01-01T00:00:00Z", true},
      {"2025-01-01T00:00:00.4Z", "2025-01-01T00:00:00.5Z", false},
      {"2025-01-01T00:00:00.500Z", "2025-01-01T00:00:00.5Z", true},
      {"2025-06-30T23:59:59Z", "2025-06-30T23:59:60Z", true},  // a leap second
      {"2025-01-01T08:00:00+08:00", "2025-01-01T00:00:00Z", true},
      {"2025-01-01T07:59:00+08:00", "2025-01-01T00:00:00Z", false},
      {"2025-01-01t00:00:00z", "2025-01-01T00:00:01Z", false},
      {"2025-01-01T00:00:00.0000000000Z", "2025-01-01T00:00:00.0000000001Z", true},
      {"garbage", "2025-01-01T00:00:00Z", true},
      {"2025-13-01T00:00:00Z", "2025-12-31T00:00:00Z", true},
      {"2025-12-31T00:00:00Z", "2025-13-01T00:00:00Z", false},
  };
  for (const Case& c : cases) {
    store::LedgerEntry e;
    e.kind = "todo";
    e.id = "t";
    e.timestamp = c.ledger;
    TodoStates states;
    states["t"].status = "done";
    states["t"].updated_at = c.state;
    const auto todos = derive_todos_with({e}, states);
    ASSERT_EQ(todos.size(), 1u);
    EXPECT_EQ(todos[0].status == "done", c.state_wins) << c.state << " vs " << c.ledger;
  }
}

TEST_F(WorkTest, OverlayFieldsApplyRegardlessOfTime) {
  todo("t", "2025-03-01T02:00:00Z", "app", R"(,"dependsOn":["x"])");
  const auto entries = *store::read_ledger();
  TodoStates states;
  // A reference into the map: the assignments to s further down change what the later
  // derive_todos_with calls see.
  TodoState& s = states["t"];
  s.updated_at = "2000-01-01T00:00:00Z";  // older: the status does not apply
  s.status = "failed";
  s.supervised = true;
  s.content = "   ";
  s.attempts = 4;
  s.last_error = "boom";
  s.dispatch_stage = "started";
  auto t = derive_todos_with(entries, states)[0];
  EXPECT_EQ(t.status, "open");
  // Supervision goes with the status and is ignored while the state is older. Attempts, last error
  // and dispatch stage apply whatever the time.
  EXPECT_FALSE(t.supervised);
  EXPECT_EQ(t.content, "do t");                            // blank content does not replace
  EXPECT_EQ(t.depends_on, std::vector<std::string>{"x"});  // [] does not clear
  EXPECT_EQ(t.attempts, 4u);
  EXPECT_EQ(t.last_error, "boom");
  EXPECT_EQ(t.dispatch_stage, "started");
  EXPECT_EQ(t.blocked_by, std::vector<std::string>{"x"});  // no such todo: blocked forever
  EXPECT_FALSE(t.ready);

  s.updated_at = "2030-01-01T00:00:00Z";
  EXPECT_TRUE(derive_todos_with(entries, states)[0].supervised);
  s.status = "done";
  EXPECT_FALSE(derive_todos_with(entries, states)[0].supervised);
}

TEST_F(WorkTest, BlockingAndDisplayOrder) {
  todo("done1", "2025-01-01T01:00:00Z");
  update("done1", "done", "2025-01-01T02:00:00Z");
  todo("blocked", "2025-01-01T05:00:00Z", "app", R"(,"dependsOn":["failed1","done1"])");
  todo("ready", "2025-01-01T03:00:00Z", "app", R"(,"dependsOn":["done1"])");
  todo("failed1", "2025-01-01T00:30:00Z");
  update("failed1", "failed", "2025-01-01T02:00:00Z");
  todo("doing-old", "2025-01-01T00:10:00Z");
  todo("doing-new", "2025-01-01T00:20:00Z");
  update("doing-old", "doing", "2025-01-01T02:00:00Z");
  update("doing-new", "doing", "2025-01-01T02:00:00Z");
  const auto todos = derive_todos_with(*store::read_ledger(), {});
  EXPECT_EQ(ids(todos),
            (std::vector<std::string>{"failed1:failed", "doing-new:doing", "doing-old:doing",
                                      "ready:open", "blocked:open", "done1:done"}));
  // Only a done dependency stops blocking. failed1 has ended but still blocks, while done1 drops
  // out of the list.
  EXPECT_EQ(by_id(todos, "blocked").blocked_by, std::vector<std::string>{"failed1"});
  EXPECT_TRUE(by_id(todos, "ready").ready);
}

// Two todos of one id: a ledger update moves the first, a state reaches both, and a
// dependency on the id follows the last of them. Thousands of ids grow the id index
// many times over; every lookup must still land on its own todo.
TEST_F(WorkTest, RepeatedIdsAndManyIdsKeepTheirOwnRecords) {
  todo("dup", "2025-01-01T01:00:00Z");
  todo("dup", "2025-01-01T02:00:00Z");
  update("dup", "done", "2025-01-01T03:00:00Z");
  todo("waits", "2025-01-01T04:00:00Z", "app", R"(,"dependsOn":["dup"])");
  std::vector<store::LedgerEntry> entries = *store::read_ledger();
  constexpr int kMany = 5000;
  for (int i = 0; i < kMany; ++i) {
    // The entries are built in memory, which spares writing and parsing thousands of ledger lines.
    // The reference e is used only until the next emplace_back, which may move the vector's
    // storage.
    store::LedgerEntry& e = entries.emplace_back();
    e.kind = "todo";
    e.id = "n" + std::to_string(i);
    e.timestamp = "2025-01-02T00:00:00Z";
  }
  // Every third id gets an update: n0, n3, n6 and so on. n7 is not among them, so its "done" must
  // come from the state alone.
  for (int i = 0; i < kMany; i += 3) {
    store::LedgerEntry& e = entries.emplace_back();
    e.kind = "todo_update";
    e.todo_id = "n" + std::to_string(i);
    e.status = "doing";
    e.timestamp = "2025-01-03T00:00:00Z";
  }
  TodoStates states;
  states["dup"].content = "edited";
  states["dup"].updated_at = "2025-01-01T00:00:00Z";  // older: the statuses stay
  states["dup"].status = "failed";
  states["n7"].status = "done";
  states["n7"].updated_at = "2026-01-01T00:00:00Z";
  states["gone"].status = "done";  // a state of no todo changes nothing
  states["gone"].updated_at = "2026-01-01T00:00:00Z";

  const auto todos = derive_todos_with(entries, states);
  ASSERT_EQ(todos.size(), size_t{kMany} + 3);
  std::vector<const Todo*> dups;
  for (const auto& t : todos)
    if (t.id == "dup") dups.push_back(&t);
  ASSERT_EQ(dups.size(), 2u);
  EXPECT_EQ(dups[0]->status, "open");  // the later one, open todos sort by newest first
  EXPECT_EQ(dups[0]->created_at, "2025-01-01T02:00:00Z");
  EXPECT_EQ(dups[1]->status, "done");
  EXPECT_EQ(dups[0]->content, "edited");
  EXPECT_EQ(dups[1]->content, "edited");
  // The first dup is done but the last is open, so waits is still blocked.
  EXPECT_EQ(by_id(todos, "waits").blocked_by, std::vector<std::string>{"dup"});
  std::map<std::string, const Todo*> many;
  for (const auto& t : todos) many[t.id] = &t;
  for (int i = 0; i < kMany; ++i) {
    const Todo& t = *many.at("n" + std::to_string(i));
    const char* want = i == 7 ? "done" : i % 3 == 0 ? "doing" : "open";
    ASSERT_EQ(t.status, want) << t.id;
  }
  EXPECT_EQ(by_id(todos, "n7").source, "user");
}

TEST_F(WorkTest, TodoJsonHasEveryKeyInOrder) {
  todo("t", "2025-01-01T01:00:00Z");
  const auto todos = derive_todos_with(*store::read_ledger(), {});
  EXPECT_EQ(todo_to_json(todos),
            R"([{"id":"t","project":"app","content":"do t","attachments":[],"status":"open",)"
            R"("createdAt":"2025-01-01T01:00:00Z","updatedAt":"2025-01-01T01:00:00Z",)"
            R"("source":"user","supervised":false,"executorAgent":"","dependsOn":[],)"
            R"("blockedBy":[],"ready":true,"attempts":0,"lastError":"","dispatchStage":"",)"
            R"("dispatchAgent":"","dispatchAt":""}])");
}

TEST_F(WorkTest, StatesFileRejectsAnyBadStateWhole) {
  const auto path = todo_states_path();
  palimar::testing::write_text(
      path,
      R"({"a":{"status":"done","content":"","updatedAt":"x"},"b":{"status":"open","content":""}})");
  // b has no updatedAt, and that one fault also discards the well-formed a. The load reports no
  // error, just an empty map.
  EXPECT_TRUE(load_todo_states().empty());
  palimar::testing::write_text(path,
                               R"({"a":{"status":"done","content":"","updatedAt":"x","x":1}})");
  // An unknown key inside a state is tolerated, in contrast to a missing one, to text after the
  // closing brace and to a repeated key, each of which empties the result.
  EXPECT_EQ(load_todo_states().size(), 1u);
  palimar::testing::write_text(path, R"({"a":{"status":"done","content":"","updatedAt":"x"}} x)");
  EXPECT_TRUE(load_todo_states().empty());
  palimar::testing::write_text(
      path, R"({"a":{"status":"done","status":"open","content":"","updatedAt":"x"}})");
  EXPECT_TRUE(load_todo_states().empty());
}

TEST_F(WorkTest, StatesWrittenByAnotherProgramAreSeenAtOnce) {
  const auto path = todo_states_path();
  palimar::testing::write_text(path, R"({"a":{"status":"done","content":"","updatedAt":"x"}})");
  EXPECT_EQ(load_todo_states().at("a").status, "done");
  // Same size, same file, rewritten in place.
  palimar::testing::write_text(path, R"({"a":{"status":"open","content":"","updatedAt":"x"}})");
  // "done" and "open" have the same length, so the file's size gives no hint of the change. A
  // loader that kept its last result on the strength of the size would still answer "done".
  EXPECT_EQ(load_todo_states().at("a").status, "open");
  ASSERT_TRUE(set_todo_status("a", "failed", std::nullopt));
  EXPECT_EQ(load_todo_states().at("a").status, "failed");
  fs::remove(path);
  EXPECT_TRUE(load_todo_states().empty());
}

TEST_F(WorkTest, ADamagedStatesFileIsMovedAsideBeforeTheNextSave) {
  const auto path = todo_states_path();
  palimar::testing::write_text(path, "{\"a\":");
  // The broken file reads as no states at all, so saving b over it would destroy what was left. It
  // has to be moved away before the new file is written.
  ASSERT_TRUE(set_todo_status("b", "done", std::nullopt));
  bool kept = false;
  for (const auto& e : fs::directory_iterator(path.parent_path()))
    if (e.path().filename().string().rfind("todos.broken-", 0) == 0)
      kept = palimar::testing::read_text(e.path()) == "{\"a\":";
  EXPECT_TRUE(kept);
  EXPECT_EQ(load_todo_states().at("b").status, "done");
  EXPECT_EQ(set_todo_status("b", "closed", std::nullopt).error(), "未知的待办状态");
}

TEST_F(WorkTest, ConcurrentStateWritersLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      // Four threads write 25 ids each, all different, so 100 states must be there in the end. If
      // loading, changing and saving were not one exclusive step, a thread could save a map read
      // before another's write and lose that id.
      for (int i = 0; i < 25; ++i) {
        const std::string id = "t" + std::to_string(t) + "-" + std::to_string(i);
        if (i % 2)
          mark_todo_failed(id, "x");
        else
          record_dispatch_stage(id, "codex", "started");
      }
    });
  // All writers must have finished before the count, or it could be taken too early.
  for (auto& th : threads) th.join();
  EXPECT_EQ(load_todo_states().size(), 100u);
}

// A dispatch belongs to the run it started: once the todo ends (done, failed) or starts
// over (open), its stage is gone; starting over also drops the last failure. Staying in
// progress, or only an edit of the text, keeps both.
TEST_F(WorkTest, TheDispatchStageEndsWithTheTodoAndAReopenedTodoStartsClean) {
  const struct {
    const char* name;
    std::function<void(const std::string& id)> act;
    const char* status;
    bool stage_kept;
    const char* last_error;
  } cases[] = {
      {"done", [](const std::string& id) { (void)set_todo_status(id, "done", std::nullopt); },
       "done", false, "old"},
      {"failed by hand",
       [](const std::string& id) { (void)set_todo_status(id, "failed", std::nullopt); }, "failed",
       false, "old"},
      {"reopened by hand",
       [](const std::string& id) { (void)set_todo_status(id, "open", std::nullopt); }, "open",
       false, ""},
      {"retried", [](const std::string& id) { (void)reopen_todo(id); }, "open", false, ""},
      {"the run failed", [](const std::string& id) { mark_todo_failed(id, "new"); }, "failed",
       false, "new"},
      {"text edited",
       [](const std::string& id) { (void)set_todo_status(id, "doing", std::string("edited")); },
       "doing", true, "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case has its own id, so what one leaves in the shared states file cannot reach the
    // next.
    const std::string id = std::string("t-") + c.name;
    // The order matters: the status is set first and the dispatch and the error are added after
    // it, so the status change cannot clear what the case is meant to start with.
    ASSERT_TRUE(set_todo_status(id, "doing", std::nullopt));
    record_dispatch_stage(id, std::string("Claude Code"), "已启动（终端）");
    ASSERT_TRUE(update_todo_states([&](TodoStates& states) {
      states[id].last_error = "old";
      return true;
    }));
    c.act(id);
    const TodoState s = load_todo_states().at(id);
    EXPECT_EQ(s.status, c.status);
    // Stage, agent and time of a dispatch are kept or cleared together. "failed by hand" clears
    // them but keeps "old", whereas a failed run puts its own reason there.
    EXPECT_EQ(s.dispatch_stage, c.stage_kept ? "已启动（终端）" : "");
    EXPECT_EQ(s.dispatch_agent, c.stage_kept ? "Claude Code" : "");
    EXPECT_EQ(s.dispatch_at.empty(), !c.stage_kept);
    EXPECT_EQ(s.last_error, c.last_error);
  }
}

// What an agent writes into the ledger decides past an older state: a todo it reported
// done shows no dispatch, and the failure it reported brings its reason.
TEST_F(WorkTest, AnAgentsLedgerReportOutranksAnOlderDispatchAndReason) {
  todo("d", "2025-01-01T00:00:00Z");
  todo("f", "2025-01-01T00:00:00Z");
  TodoStates states;
  for (const char* id : {"d", "f"}) {
    TodoState& s = states[id];
    s.status = "doing";
    s.updated_at = "2025-01-01T00:01:00Z";
    s.dispatch_stage = "已启动（终端）";
    s.last_error = "Agent 退出码 1，且未回写完成";
  }
  ASSERT_TRUE(save_todo_states(states));
  update("d", "done", "2025-01-01T00:02:00Z");
  line(R"({"type":"todo_update","todoId":"f","status":"failed","timestamp":"2025-01-01T00:02:00Z",)"
       R"("agent":"codex","summary":"  API error 529 "})");
  const auto todos = derive_todos();
  EXPECT_EQ(by_id(todos, "d").status, "done");
  EXPECT_EQ(by_id(todos, "d").dispatch_stage, "");
  EXPECT_EQ(by_id(todos, "f").status, "failed");
  // The report's summary, trimmed, replaces the reason held in the older state. Otherwise the page
  // would show the failure with an explanation from before it.
  EXPECT_EQ(by_id(todos, "f").last_error, "API error 529");
  EXPECT_EQ(by_id(todos, "f").dispatch_stage, "已启动（终端）");  // the page shows no stage for it

  // A newer state of our own decides again, with its own reason.
  mark_todo_failed("f", "进程被手动终止，未回写完成");
  EXPECT_EQ(by_id(derive_todos(), "f").last_error, "进程被手动终止，未回写完成");
}

TEST_F(WorkTest, StateWritersSetOnlyTheirFields) {
  ASSERT_TRUE(set_todo_status("t", "doing", std::string("new text")));
  set_todo_supervised("t", true);
  mark_todo_failed("t", "first");
  mark_todo_failed("t", "second");
  TodoState s = load_todo_states().at("t");
  EXPECT_EQ(s.status, "failed");
  EXPECT_EQ(s.attempts, 2u);
  EXPECT_EQ(s.last_error, "second");
  // Recording a failure ends the supervision but leaves the edited text in place.
  EXPECT_FALSE(s.supervised);
  EXPECT_EQ(s.content, "new text");
  ASSERT_TRUE(reopen_todo("t"));
  s = load_todo_states().at("t");
  EXPECT_EQ(s.status, "open");
  // Reopening clears the error but not the count, since the retry limit is measured against it.
  EXPECT_EQ(s.attempts, 2u);
  EXPECT_EQ(s.last_error, "");

  // The count stays at its largest value instead of wrapping to zero.
  TodoStates states = load_todo_states();
  states["t"].attempts = 0xffffffffu;
  ASSERT_TRUE(save_todo_states(states));
  mark_todo_failed("t", "again");
  EXPECT_EQ(load_todo_states().at("t").attempts, 0xffffffffu);

  // Every key is written, in the file's order.
  TodoStates one;
  // Indexing creates the state and sets a single field. The other nine keys must appear with their
  // empty values, because a state lacking a required key such as updatedAt makes the loader reject
  // the whole file.
  one["x"].dispatch_stage = "s";
  EXPECT_EQ(
      serialize_todo_states(one),
      "{\n  \"x\": {\n    \"status\": \"\",\n    \"content\": \"\",\n    \"updatedAt\": \"\",\n"
      "    \"supervised\": false,\n    \"dependsOn\": [],\n    \"attempts\": 0,\n"
      "    \"lastError\": \"\",\n    \"dispatchStage\": \"s\",\n    \"dispatchAgent\": \"\",\n"
      "    \"dispatchAt\": \"\"\n  }\n}");
}

}  // namespace
}  // namespace palimar::work
