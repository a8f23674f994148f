// The listing, project, todo and maintenance tools on real records: projects.json, the
// ledger, todo states and inboxes of work tracking, a git repository and the backups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assistant/tools.h"
#include "assistant_fixture.h"
#include "common/text.h"
#include "store/backups.h"
#include "store/ledger.h"
#include "store/paths.h"
#include "support/git_repo_fixture.h"
#include "work/inbox.h"
#include "work/notes.h"
#include "work/todos.h"

namespace palimar::assistant {
namespace {

namespace fs = std::filesystem;

// Empty text gives no lines at all, and a closing newline would give one empty line more: "a\nb"
// yields two items, "a\n" yields "a" and "". So the size checks below also notice a tool that ends
// its answer with a newline.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  size_t start = 0;
  while (true) {
    const size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) return out;
    start = nl + 1;
  }
}

// The same text goes into summary and content, so an expected line does not depend on which of the
// two a tool prints. A refused write throws, which ends the test there instead of letting it go on
// with a missing record.
std::string append(const std::string& project, const std::string& kind, const std::string& text) {
  store::LedgerEntry e;
  e.project = project;
  e.kind = kind;
  e.agent = "codex";
  e.summary = text;
  e.content = text;
  auto id = store::append_ledger_entry(e);
  if (!id) throw std::runtime_error(id.error());
  return *id;
}

// The links the application gives the tools, work tracking's own operations.
testing::FakeToolLinks work_links() {
  testing::FakeToolLinks l;
  l.on_derive_todos = [](const store::LedgerList& ledger) {
    return work::derive_todos(ledger ? *ledger : *store::read_ledger());
  };
  l.on_set_todo_status = [](const std::string& id, const std::string& status) {
    return work::set_todo_status(id, status, std::nullopt);
  };
  l.on_append_app_entry = [](const std::string& project, const std::string& kind,
                             const std::string& content) {
    return work::append_app_entry(project, kind, content, {});
  };
  l.on_refresh_todo_inboxes = [] { work::write_all_todo_inboxes(); };
  return l;
}

// Each test starts from a fresh temp home with two registered projects, so ids, ledger and backups
// never carry over. `home` is declared first and so is destroyed last, after the members that were
// filled from it.
class RecordTools : public ::testing::Test {
 protected:
  void SetUp() override {
    alpha = testing::register_test_project(home.path() / "alpha", "p1", "Alpha");
    beta = testing::register_test_project(home.path() / "beta", "p2", "Beta");
    // The list is loaded again because `alpha` and `beta` are copies; the executor and agents set
    // here reach the file but not those two members. Index 1 is Beta, the second one registered.
    auto projects = store::load_projects();
    projects[1].executor_agent = "codex";
    projects[1].agents = {"codex", "claude-code"};
    ASSERT_TRUE(store::save_projects(projects));
    fs::create_directories(store::inbox_dir());
  }
  // Every call runs in manage mode, and the gate would refuse a tool that needs execute before it
  // did any work.
  Result<std::string> tool(const std::string& name, const Json& args = Json::object()) {
    return run_assistant_tool(links, "manage", name, args);
  }
  testing::TempHome home;
  store::Project alpha, beta;
  testing::FakeToolLinks links = work_links();
};

TEST_F(RecordTools, ListingsShapeOneLinePerRecordAndKeepToTheirCaps) {
  // Alpha has neither an executor nor agents: the first shows as "auto", the second as an empty
  // field after "contracts=".
  EXPECT_EQ(*tool("list_projects"),
            "p1 | Alpha | " + alpha.path + " | executor=auto | contracts=\n" + "p2 | Beta | " +
                beta.path + " | executor=codex | contracts=codex,claude-code");

  append("Alpha", "todo", "first line\nsecond line");
  for (int i = 0; i < 74; ++i) append("Beta", "todo", "todo " + std::to_string(i));
  const auto todos = lines_of(*tool("list_todos"));
  ASSERT_EQ(todos.size(), 60u);
  bool joined = false;
  for (const auto& l : todos) {
    EXPECT_NE(l.find(" | open | supervised=false | "), std::string::npos) << l;
    joined = joined ||
             common::ends_with(l, "| Alpha | open | supervised=false | first line second line");
  }
  EXPECT_TRUE(joined) << todos.front();

  // The newest entries first, the noise of workspaces and injections left out.
  for (int i = 0; i < 25; ++i) {
    append("Alpha", "workspace_change", "noise");
    append("Beta", "injection", "noise");
    append("Alpha", "progress", "step " + std::to_string(i) + "\ndetail");
  }
  const auto entries = lines_of(*tool("list_entries"));
  ASSERT_EQ(entries.size(), 20u);
  EXPECT_EQ(entries.front(), "Alpha | progress | codex | step 24 detail");
  EXPECT_EQ(entries.back(), "Alpha | progress | codex | step 5 detail");
}

TEST_F(RecordTools, ProjectToolsRelabelRepointAndListCommits) {
  // The cut at 60 falls among the b's, leaving 40 a's and 20 b's in the store, while the answer
  // repeats all 80 characters that were asked for.
  const std::string eighty = std::string(40, 'a') + std::string(40, 'b');
  EXPECT_EQ(*tool("rename_project", {{"project_id", "p1"}, {"alias", eighty}}),
            "已把项目「Alpha」的显示名改为「" + eighty + "」（磁盘目录未变）");
  EXPECT_EQ(store::find_project("p1")->alias, eighty.substr(0, 60));
  // The new label may come as `name` as well as `alias`.
  EXPECT_EQ(*tool("rename_project", {{"project_id", "p2"}, {"name", "Bee"}}),
            "已把项目「Beta」的显示名改为「Bee」（磁盘目录未变）");
  EXPECT_EQ(store::find_project("p2")->alias, "Bee");

  // The alias of p1 is already the long string by now, so "Alpha" in the answer shows that
  // messages use the project's name and not its label.
  EXPECT_EQ(*tool("set_project_agent", {{"project_id", "p1"}, {"agent_id", "opencode"}}),
            "已把项目「Alpha」的执行 Agent 设为 opencode（不影响已注入的契约目标）");
  EXPECT_EQ(store::find_project("p1")->executor_agent, "opencode");
  // Leaving out `agent_id` clears the choice; it is stored as an empty string.
  EXPECT_EQ(*tool("set_project_agent", {{"project_id", "p1"}}),
            "已把项目「Alpha」的执行 Agent 恢复为自动选择");
  EXPECT_EQ(store::find_project("p1")->executor_agent, "");

  EXPECT_EQ(*tool("list_commits", {{"project_id", "p2"}}), "「Beta」不是 Git 仓库");
  testing::make_git_repo(alpha.path);
  // The 55 commits exceed the largest list of 50. They change no files, and git refuses such
  // commits without --allow-empty.
  for (int i = 0; i < 55; ++i)
    testing::git_in(alpha.path,
                    {"commit", "-q", "--allow-empty", "-m", "change " + std::to_string(i)});
  // A limit is brought into range, not refused: 0 becomes 1 and 500 becomes 50. The text "3" is no
  // count at all, so the default of 10 applies.
  const auto newest = lines_of(*tool("list_commits", {{"project_id", "p1"}, {"limit", 0}}));
  ASSERT_EQ(newest.size(), 1u);
  EXPECT_TRUE(common::ends_with(newest[0], " | change 54")) << newest[0];
  // Three bars mean four fields; the subject "change 54" adds none of its own.
  EXPECT_EQ(std::count(newest[0].begin(), newest[0].end(), '|'), 3);
  EXPECT_EQ(lines_of(*tool("list_commits", {{"project_id", "p1"}, {"limit", 500}})).size(), 50u);
  EXPECT_EQ(lines_of(*tool("list_commits", {{"project_id", "p1"}, {"limit", "3"}})).size(), 10u);
}

TEST_F(RecordTools, TodoChangesRewriteTheInboxAtOnceAndAnUnknownTodoChangesNothing) {
  auto made = tool("create_todo", {{"project_id", "p1"}, {"content", "write the release notes"}});
  ASSERT_TRUE(made) << made.error();
  const auto ledger = store::read_ledger();
  ASSERT_EQ(ledger->size(), 1u);
  const std::string id = ledger->front().id;
  EXPECT_EQ(*made, "已创建待办 todo:" + id + "（Alpha）");
  // The test never refreshes the inboxes itself; the text can only be there because the tool did.
  const fs::path inbox = work::todo_inbox_path("Alpha");
  EXPECT_NE(testing::read_text(inbox).find("write the release notes"), std::string::npos);

  EXPECT_EQ(*tool("set_todo_status", {{"todo_id", id}, {"status", "done"}}),
            "todo:" + id + " 状态已改为 done");
  // Nothing is left open, so the inbox goes.
  EXPECT_FALSE(fs::exists(inbox));

  // The whole file is compared before and after, so even a state recorded for the unknown id would
  // show.
  const std::string states = testing::read_text(store::data_dir() / "todos.json");
  auto unknown = tool("set_todo_status", {{"todo_id", "todo-nope"}, {"status", "doing"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "待办不存在");
  EXPECT_EQ(testing::read_text(store::data_dir() / "todos.json"), states);
  // The id exists here, so the refusal can only come from the status.
  EXPECT_FALSE(tool("set_todo_status", {{"todo_id", id}, {"status", "sideways"}}));
}

TEST_F(RecordTools, UsageReportOneLinePerProjectAndAtMostFiveCostLines) {
  std::vector<work::Todo> todos;
  for (int i = 0; i < 50; ++i) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2026-01-%02dT10:30:00+08:00", 1 + i % 28);
    work::Todo t;
    t.id = "t" + std::to_string(i);
    t.project = "Alpha";
    t.content = std::string(50, 'c');
    t.status = "done";
    t.created_at = "2026-01-01T10:00:00+08:00";
    t.updated_at = stamp;
    todos.push_back(t);
  }
  links.on_derive_todos = [todos](const store::LedgerList&) { return todos; };
  links.on_build_usage_summary = [] {
    return OrderedJson::array(
        {{{"project", "Alpha"}, {"projectId", "p1"}, {"totalTokens", 1200}, {"calls", 3}}});
  };
  links.on_compute_project_timing = [](const auto&, const auto&, const auto&) {
    return OrderedJson::array({{{"projectId", "p2"},
                                {"sessionMinutes", 0},
                                {"ledgerMinutes", 7},
                                {"openTodos", 1},
                                {"doingTodos", 2},
                                {"doneTodos", 3}}});
  };
  links.on_today_work_minutes = [](const store::LedgerList&) { return int64_t{42}; };
  links.on_summarize_todo_usage = [] {
    return OrderedJson::array({{{"todoId", "t27"}, {"tokens", 99}, {"calls", 2}}});
  };
  auto projects = store::load_projects();
  projects[0].alias = "Al";
  ASSERT_TRUE(store::save_projects(projects));

  const auto lines = lines_of(*tool("usage_report"));
  ASSERT_EQ(lines.size(), 9u) << *tool("usage_report");
  EXPECT_EQ(lines[0], "今日活动估算：42 分钟");
  EXPECT_EQ(lines[1], "Al | 1200 tok | 3 次调用 | 0 分钟 | 待办 0 完成/0 进行中/0 待开始");
  EXPECT_EQ(lines[2], "Beta | 0 tok | 0 次调用 | 7 分钟 | 待办 3 完成/2 进行中/1 待开始");
  EXPECT_EQ(lines[3], "任务级成本（最近 5 条已完成）：");
  // Newest first: the 28th of the month is t27; the cost is measured only where recorded.
  EXPECT_EQ(lines[4],
            "- Alpha | " + std::string(42, 'c') + " | 38910 分钟 | 99 tok / 2 次调用（实测）");
  EXPECT_EQ(lines[5].substr(lines[5].size() - std::string("无网关 todo 归属，Token 不可测").size()),
            "无网关 todo 归属，Token 不可测");
  // A filter in capitals keeps the project by its name; an id counts only exactly.
  const auto beta = lines_of(*tool("usage_report", {{"project", "BET"}}));
  ASSERT_EQ(beta.size(), 3u);
  EXPECT_EQ(beta[1].rfind("Beta | ", 0), 0u);
  for (const auto& l : lines_of(*tool("usage_report", {{"project", "P"}})))
    EXPECT_NE(l.rfind("Beta | ", 0), 0u);  // "p" is only part of Beta's id
  EXPECT_EQ(lines_of(*tool("usage_report", {{"project", "p2"}})).size(), 3u);
}

TEST_F(RecordTools, CleanupPassesZeroAndTheConfiguredCountOtherwise) {
  auto backup = [](int i) {
    const fs::path p = store::backups_dir() / ("todos.json-20260101-" + std::to_string(i) + ".bak");
    testing::write_text(p, std::string(10, 'x'));
    // Writing sets the time to now, so the age is set afterwards. A higher number is newer: copy 1
    // is nine hours old, copy 4 six.
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(10 - i));
  };
  for (int i = 1; i <= 4; ++i) backup(i);
  // Four copies of 10 bytes with two to keep: two go, 20 bytes.
  EXPECT_EQ(*tool("cleanup_backups", {{"keep", 2}}), "已清理 2 个旧备份，释放 20 字节");
  // 0 reaches the store, which still keeps the newest copy.
  EXPECT_EQ(*tool("cleanup_backups", {{"keep", 0}}), "已清理 1 个旧备份，释放 10 字节");
  // Copy 4 is still there, so these three make four again. The text "3" is not taken as a count
  // and the configured 0 applies, which leaves one copy and removes three; a keep of 3 would have
  // removed only one.
  for (int i = 1; i <= 3; ++i) backup(i);
  store::Config c = store::load_config();
  c.backup_keep = 0;
  ASSERT_TRUE(store::save_config(c));
  EXPECT_EQ(*tool("cleanup_backups", {{"keep", "3"}}), "已清理 3 个旧备份，释放 30 字节");
}

}  // namespace
}  // namespace palimar::assistant
