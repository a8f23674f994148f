#include "work/todo_commands.h"

#include <gtest/gtest.h>

#include "inject/task_personas.h"
#include "store/permissions.h"
#include "work/inbox.h"
#include "work/notes.h"
#include "work/todos.h"
#include "work_fixture.h"

namespace palimar::work {
namespace {

using testing::WorkTest;
namespace fs = std::filesystem;

// Returns a pointer into the caller's vector, or null when the id is absent. Called on a
// temporary, as in find(derive_todos(), "b")->status, the pointer is good only until the end of
// that full expression, so it must not be stored.
const Todo* find(const std::vector<Todo>& todos, const std::string& id) {
  for (const auto& t : todos)
    if (t.id == id) return &t;
  return nullptr;
}

TEST_F(WorkTest, UpdateAndEditChangeTheStateAndRewriteTheInbox) {
  todo("t", "2025-01-01T01:00:00Z");
  // The status is checked before anything is written, so the refusal does not even create the
  // states file.
  EXPECT_EQ(update_todo("t", "closed", std::nullopt).error(), "未知的待办状态");
  EXPECT_FALSE(fs::exists(todo_states_path()));
  ASSERT_TRUE(update_todo("t", "doing", std::string("new")));
  EXPECT_NE(palimar::testing::read_text(todo_inbox_path("app")).find("[~] (todo:t) new"),
            std::string::npos);
  // Passing nullopt leaves the stored text alone, so "new" survives the change to done. An empty
  // string is different: it drops the stored text, and the ledger's "do t" shows again.
  ASSERT_TRUE(update_todo("t", "done", std::nullopt));
  EXPECT_EQ(derive_todos()[0].content, "new");
  EXPECT_FALSE(fs::exists(todo_inbox_path("app")));
  ASSERT_TRUE(update_todo("t", "open", std::string("")));  // ends the override
  EXPECT_EQ(derive_todos()[0].content, "do t");

  EXPECT_EQ(edit_todo_content("t", " \n").error(), "待办内容不能为空");
  ASSERT_TRUE(edit_todo_content("nobody", "text"));
  EXPECT_EQ(load_todo_states().at("nobody").status, "open");
}

TEST_F(WorkTest, DeleteAndCleanupRemoveOnlyTheTodoLines) {
  todo("a", "2025-01-01T01:00:00Z");
  todo("b", "2025-01-01T02:00:00Z");
  todo("c", "2025-01-01T03:00:00Z");
  // The blank and the unparsable line test the rewrite: cleanup drops the blank one but must carry
  // "{broken" over unchanged, as it cannot tell what the line held.
  line("   ");
  line("{broken");
  update("a", "done", "2025-01-01T05:00:00Z");
  update("b", "done", "2025-01-01T05:00:00Z");
  inject::TaskPersona persona;
  persona.content = "careful";
  ASSERT_TRUE(inject::store_task_persona("a", persona));
  ASSERT_TRUE(inject::store_task_persona("c", persona));

  // Nothing is failed yet, so no line would go and no backup is made. A backup belongs to an
  // actual rewrite of the ledger.
  EXPECT_EQ(*cleanup_todos("failed"), 0u);
  EXPECT_EQ(backup_count(), 0u);
  EXPECT_EQ(cleanup_todos("open").error(), "只支持清理 done 或 failed 待办");

  ASSERT_TRUE(set_todo_status("a", "done", std::nullopt));
  EXPECT_EQ(*cleanup_todos("done"), 2u);
  EXPECT_EQ(backup_count(), 1u);
  const std::string text = ledger_text();
  EXPECT_EQ(text.find(R"("id":"a")"), std::string::npos);
  EXPECT_NE(text.find("{broken\n"), std::string::npos);
  EXPECT_EQ(text.find("   \n"), std::string::npos);
  EXPECT_NE(text.find(R"("todoId":"a")"), std::string::npos);
  EXPECT_FALSE(load_todo_states().count("a"));
  EXPECT_FALSE(inject::load_task_personas().count("a"));
  EXPECT_TRUE(inject::load_task_personas().count("c"));

  auto removed = delete_todo_records("c");
  // Two layers are unwrapped here: the outer result says whether the command succeeded, the inner
  // optional holds the entry that was removed.
  ASSERT_TRUE(removed);
  ASSERT_TRUE(removed->has_value());
  EXPECT_EQ((*removed)->summary, "do c");
  EXPECT_EQ(delete_todo_records("c").error(), "记录不存在");
  EXPECT_TRUE(derive_todos().empty());
}

TEST_F(WorkTest, DependenciesAreCheckedForSelfUnknownAndCycles) {
  todo("a", "2025-01-01T01:00:00Z", "app", R"(,"dependsOn":["b"])");
  todo("b", "2025-01-01T02:00:00Z");
  todo("c", "2025-01-01T03:00:00Z");
  EXPECT_EQ(set_todo_dependencies("x", {}).error(), "待办不存在");
  // The list has two faults, and the self reference is the one reported.
  EXPECT_EQ(set_todo_dependencies("a", {"a", "nope"}).error(), "待办不能依赖自己");
  EXPECT_EQ(set_todo_dependencies("c", {"b", "nope"}).error(), "依赖的待办不存在：nope");
  // The ledger already has a depending on b. Letting b depend on a would close the loop b, a, b,
  // while c has no dependencies and is fine, so the message names a.
  EXPECT_EQ(set_todo_dependencies("b", {"c", "a"}).error(), "依赖会形成环：a 最终又依赖当前待办");
  // A repeated id is accepted and kept twice, in dependsOn order, so blockedBy repeats it as well.
  auto list = set_todo_dependencies("c", {"b", "b"});
  ASSERT_TRUE(list) << list.error();
  for (const auto& t : *list) {
    if (t["id"] == "c") {
      EXPECT_EQ(t["blockedBy"], (OrderedJson{"b", "b"}));
    }
  }

  ASSERT_TRUE(store::set_permission("manage", false));
  // An empty list would otherwise be valid for c, so the refusal can come only from the missing
  // permission.
  EXPECT_EQ(set_todo_dependencies("c", {}).error(),
            "权限未授予：管理项目与账本。请在设置中开启「管理项目与账本」后重试。");
}

TEST_F(WorkTest, LongDependencyChainsDoNotExhaustTheStack) {
  DependencyGraph graph;
  const int n = 200000;
  // Each id points to the next, 0 to 1 up to 199999 to 200000, and the last id has no key of its
  // own. A search that recursed once per link would need 200000 nested calls.
  for (int i = 0; i < n; ++i) graph[std::to_string(i)] = {std::to_string(i + 1)};
  std::set<std::string> visited;
  EXPECT_TRUE(depends_on_reaches(graph, "0", std::to_string(n), visited));
  // The search records the ids it has seen in this set. It is emptied so that the second search
  // does not meet ids marked by the first. From 5 the links only lead upwards, so 1 is not found
  // even after walking to the end.
  visited.clear();
  EXPECT_FALSE(depends_on_reaches(graph, "5", "1", visited));
}

TEST_F(WorkTest, RetriesReopenFailedTodosWithinTheLimit) {
  todo("a", "2025-01-01T01:00:00Z");
  todo("b", "2025-01-01T02:00:00Z");
  todo("c", "2025-01-01T03:00:00Z", "app", R"(,"dependsOn":["a"])");
  todo("o", "2025-01-01T04:00:00Z");
  mark_todo_failed("a", "x");
  mark_todo_failed("a", "x");
  mark_todo_failed("c", "x");
  EXPECT_EQ(retry_todo("o").error(), "只有失败的待办可以重试");
  EXPECT_EQ(retry_todo("zz").error(), "待办不存在");
  // c has failed but waits for a, which is not done, so retrying it is refused by name of the
  // blocker.
  EXPECT_EQ(retry_todo("c").error(), "依赖尚未完成：a；请先完成或调整依赖");
  // Two failures were recorded for a, so the message counts this retry as 2 + 1 = 3.
  EXPECT_EQ(*retry_todo("a"), "已重置为待执行（第 3 次重试）");
  mark_todo_failed("a", "x");                     // attempts 3
  update("b", "failed", "2025-06-01T00:00:00Z");  // failed with no recorded run
  // A limit of 0 is raised to 1. b has 0 recorded attempts and passes, a has 3 and does not, and c
  // is held back by its dependency on a.
  EXPECT_EQ(*retry_failed_todos(0u), 1u);         // limit 1: only b
  EXPECT_EQ(find(derive_todos(), "b")->status, "open");
  EXPECT_EQ(*retry_failed_todos(std::nullopt), 0u);  // a has 3 attempts
  // With 50 as the limit a's 3 attempts pass. c is still not counted, because a is merely reopened
  // and not done.
  EXPECT_EQ(*retry_failed_todos(50u), 1u);
  EXPECT_EQ(find(derive_todos(), "a")->status, "open");

  ASSERT_TRUE(store::set_permission("execute", false));
  EXPECT_EQ(retry_todo("a").error(),
            "权限未授予：执行 Agent 与终端命令。请在设置中开启「执行 Agent 与终端命令」后重试。");
}

TEST_F(WorkTest, NotesAreWrittenInTheProgramsName) {
  EXPECT_EQ(append_note("p-app", "todo", " \t\n", {}).error(), "内容不能为空");
  EXPECT_EQ(append_note("  ", "todo", "x", {}).error(), "待办需要选择项目");
  // The project id is matched as given: surrounding blanks are not trimmed, so " p-app " is
  // unknown.
  EXPECT_EQ(append_note(" p-app ", "note", "x", {}).error(), "项目不存在");
  auto note = append_note("", "Todo", "  jot  ", {});
  ASSERT_TRUE(note);
  EXPECT_EQ(note->kind, "quick_note");
  EXPECT_EQ(note->project, "");
  EXPECT_EQ(note->summary, "jot");
  EXPECT_EQ(note->id.size(), 16u);
  auto t = append_note("p-app", "todo", "build it", {});
  ASSERT_TRUE(t);
  // The caller passes the project's id, but the entry stores its name.
  EXPECT_EQ(t->project, "app");
  EXPECT_NE(palimar::testing::read_text(todo_inbox_path("app")).find("build it"),
            std::string::npos);
  EXPECT_EQ(derive_todos()[0].source, "user");
  EXPECT_EQ(ledger_text().find("ruduzered"), std::string::npos);

  // An unknown note id is not refused. The command just appends a note_update line, which the next
  // two checks find at the end of the ledger.
  ASSERT_TRUE(set_note_status("no-such", true));
  EXPECT_EQ(store::read_ledger()->back().kind, "note_update");
  EXPECT_EQ(store::read_ledger()->back().status, "done");

  const auto projects = store::load_projects();
  EXPECT_FALSE(find_project_by_id_or_name(projects, ""));
  EXPECT_EQ(find_project_by_id_or_name(projects, "web")->id, "p-web");
}

TEST_F(WorkTest, UpdateNoteRewritesOnlyTheFirstMatchingLine) {
  line(R"({"id":"n","type":"quick_note","summary":"one","zeta":1,"alpha":{"b":1,"a":2}})");
  line("");
  line(R"({"id":"n","type":"quick_note","summary":"second"})");
  line(R"({"type":"quick_note","summary":"legacy"})");
  EXPECT_EQ(update_note("none", "x").error(), "记录不存在");
  EXPECT_EQ(backup_count(), 0u);
  ASSERT_TRUE(update_note("n", " edited "));
  // The edited line is written anew, with its keys sorted at both levels and the unknown "zeta"
  // and "alpha" kept. The blank line disappears, while the second "n" and the line without an id
  // keep their exact text. Unlike append_note, the new summary is not trimmed.
  EXPECT_EQ(ledger_text(),
            R"({"alpha":{"a":2,"b":1},"id":"n","summary":" edited ","type":"quick_note","zeta":1})"
            "\n"
            R"({"id":"n","type":"quick_note","summary":"second"})"
            "\n"
            R"({"type":"quick_note","summary":"legacy"})"
            "\n");
  // The last line stores no id, so the reader supplies one. It must come out the same on the next
  // read, or update_note could not find the line by it.
  const std::string legacy = store::read_ledger()->back().id;
  ASSERT_TRUE(update_note(legacy, "found"));
  EXPECT_EQ(store::read_ledger()->back().summary, "found");
}

TEST_F(WorkTest, DeletedEntriesComeBackWhole) {
  line(R"({"id":"e1","timestamp":"2025-01-01T00:00:00Z","summary":"s","changeScale":{"files":2},)"
       R"("trusted":false,"nested":{"k":[1,2]}})");
  todo("t", "2025-01-01T01:00:00Z");
  ASSERT_TRUE(set_todo_status("t", "done", std::nullopt));
  auto removed = delete_entry("e1");
  ASSERT_TRUE(removed) << removed.error();
  ASSERT_TRUE(removed->has_value());
  EXPECT_EQ((*removed)->kind, "agent_record");
  // The removed entry goes through JSON text and back before it is restored, so fields without a
  // member of their own, such as "nested" and "trusted", must survive both directions in extra.
  const std::string answered = ledger_entry_to_json(**removed);
  auto reread = store::ledger_entry_from_json(*common::parse_json(answered));
  ASSERT_TRUE(reread);
  ASSERT_TRUE(restore_entry(*reread));
  const auto back = store::read_ledger()->back();
  EXPECT_EQ(back.id, "e1");
  EXPECT_EQ(back.change_scale->files, 2);
  EXPECT_EQ(back.extra.at("nested"), Json::parse(R"({"k":[1,2]})"));
  EXPECT_EQ(back.extra.at("trusted"), Json(false));

  ASSERT_TRUE(delete_entry("t"));
  EXPECT_FALSE(load_todo_states().count("t"));
  EXPECT_EQ(delete_entry("t").error(), "记录不存在");

  ASSERT_TRUE(store::set_permission("manage", false));
  const std::string refusal =
      "权限未授予：管理项目与账本。请在设置中开启「管理项目与账本」后重试。";
  EXPECT_EQ(delete_entry("e1").error(), refusal);
  EXPECT_EQ(restore_entry(back).error(), refusal);
}

}  // namespace
}  // namespace palimar::work
