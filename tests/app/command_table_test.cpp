#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/command_table.h"

namespace palimar::app {
namespace {

TEST(CommandTable, HasTheTotalsOfItsRows) {
  const auto commands = all_commands();
  size_t without_args = 0, main_only = 0;
  std::map<RunMode, size_t> by_mode;
  for (const CommandRow& c : commands) {
    if (c.args().empty()) ++without_args;
    if (c.main_window_only) ++main_only;
    ++by_mode[c.mode];
  }
  EXPECT_EQ(commands.size(), 147u);
  EXPECT_EQ(without_args, 45u);
  EXPECT_EQ(by_mode[RunMode::Caller], 24u);
  EXPECT_EQ(by_mode[RunMode::Task], 6u);
  EXPECT_EQ(by_mode[RunMode::TaskPool], 46u);
  EXPECT_EQ(by_mode[RunMode::TaskLane], 71u);
  EXPECT_EQ(main_only, 25u);
}

TEST(CommandTable, NamesAreUniqueAndFoundExactly) {
  std::set<std::string_view> names;
  for (const CommandRow& c : all_commands()) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_TRUE(names.insert(c.name).second);
    EXPECT_EQ(find_command(c.name), &c);
    EXPECT_EQ(find_command(std::string(c.name) + " "), nullptr);
    EXPECT_EQ(find_command(c.name.substr(0, c.name.size() - 1)), nullptr);
    std::set<std::string_view> keys;
    for (const ArgumentRow& a : c.args()) EXPECT_TRUE(keys.insert(a.key).second) << a.key;
    // Only restricted handlers look at the caller, and all of them do.
    EXPECT_EQ(c.takes_window, c.main_window_only);
  }
  EXPECT_EQ(find_command("Get_snapshot"), nullptr);
  EXPECT_EQ(find_command(""), nullptr);
}

std::string describe(const CommandRow& c) {
  std::string s;
  for (const ArgumentRow& a : c.args()) {
    if (!s.empty()) s += "; ";
    s += std::string(a.key) + " " + std::string(arg_kind_name(a.kind)) +
         (a.optional ? ", optional" : "");
  }
  return s;
}

TEST(CommandTable, RowsCarryTheirKindsModesAndWindows) {
  struct Row {
    const char* name;
    const char* args;
    RunMode mode;
    bool main_only;
  };
  constexpr RunMode kLane = RunMode::TaskLane;
  const std::vector<Row> rows = {
      {"send_session_message",
       "agentId text; sessionId text; cwd text; text text; readOnly boolean, optional; attachments "
       "text list, "
       "optional",
       RunMode::TaskPool, false},
      {"retry_failed_todos", "maxAttempts small count, optional", kLane, false},
      {"gateway_hijack_enable", "port port, optional", kLane, true},
      {"usage_report", "days integer; provider text; model text", RunMode::TaskPool, false},
      {"set_widget_height", "height number", RunMode::Caller, false},
      {"update_config", "config Config", kLane, false},
      {"restore_entry", "entry LedgerEntry", kLane, false},
      {"append_note",
       "projectId text; kind text; content text; attachments Attachment list, optional", kLane,
       false},
      {"assistant_manage", "messages AssistantMessage list; mode text, optional", RunMode::TaskPool,
       true},
      {"save_skill", "skill SkillView", kLane, false},
      {"save_task_persona", "todoId text; persona TaskPersona", kLane, false},
      {"get_snapshot", "", RunMode::TaskPool, false},
      {"import_git_history", "projectId text; limit count, optional", RunMode::TaskPool, true},
      {"cleanup_dev_artifacts", "", kLane, true},
      {"decide_proposal", "proposalId text; action text; message text, optional", kLane, true},
      {"github_repo", "projectId text", RunMode::Task, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const CommandRow* c = find_command(r.name);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(describe(*c), r.args);
    EXPECT_EQ(c->mode, r.mode);
    EXPECT_EQ(c->main_window_only, r.main_only);
  }
}

// Nothing that writes a file waits on the window's thread, and every lane names a
// resource; a keyed lane is keyed by the thing it serializes.
TEST(CommandTable, WritersRunOffTheWindowThreadOnTheirResourcesLanes) {
  const std::set<std::string_view> window_thread = {"get_permissions",
                                                    "get_project_brief",
                                                    "logs_dir_path",
                                                    "acl_status",
                                                    "autostart_status",
                                                    "quit_app",
                                                    "set_widget_click_through",
                                                    "set_widget_expanded",
                                                    "set_widget_height",
                                                    "set_widget_pinned",
                                                    "set_widget_visible",
                                                    "set_window_theme",
                                                    "show_main",
                                                    "get_contract_template",
                                                    "get_task_persona",
                                                    "read_persona",
                                                    "read_pool_persona",
                                                    "gateway_hijack_status",
                                                    "gateway_status",
                                                    "companion_status",
                                                    "official_relay_available",
                                                    "relay_status",
                                                    "remote_relay_status",
                                                    "list_assistant_tasks"};
  for (const CommandRow& c : all_commands()) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(c.mode == RunMode::Caller, window_thread.count(c.name) == 1);
    EXPECT_EQ(c.mode == RunMode::TaskLane, c.lane != Lane::None);
    if (c.mode == RunMode::TaskLane) {
      EXPECT_FALSE(lane_name(c.lane).empty());
    }
  }
  struct Expect {
    const char* name;
    Lane lane;
    const char* key;
  };
  const Expect lanes[] = {
      {"append_note", Lane::Ledger, ""},
      {"update_todo", Lane::Todos, ""},
      {"set_todo_dependencies", Lane::Todos, ""},
      {"update_config", Lane::Config, ""},
      {"set_widget_mini", Lane::Config, ""},
      {"update_project_label", Lane::Projects, ""},
      {"add_project", Lane::Projects, ""},
      {"save_project_brief", Lane::Project, "projectId"},
      {"inject_contract", Lane::Project, "projectId"},
      {"uninstall_guard", Lane::Project, "projectId"},
      {"run_todo", Lane::Todo, "todoId"},
      {"decide_proposal", Lane::Proposal, "proposalId"},
      {"open_companion_firewall", Lane::Firewall, ""},
  };
  for (const Expect& e : lanes) {
    SCOPED_TRACE(e.name);
    const CommandRow* c = find_command(e.name);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->mode, RunMode::TaskLane);
    EXPECT_EQ(c->lane, e.lane);
    EXPECT_EQ(c->lane_key, e.key);
  }
  // What waits on a person or a slow child shares its lane with nothing else.
  for (Lane own : {Lane::Firewall, Lane::Proposal, Lane::Todo}) {
    std::vector<std::string_view> on_it;
    for (const CommandRow& c : all_commands())
      if (c.lane == own) on_it.push_back(c.name);
    EXPECT_LE(on_it.size(), 2u) << lane_name(own);
  }
  EXPECT_EQ(find_command("push_project")->mode, RunMode::TaskPool);
}

}  // namespace
}  // namespace palimar::app
