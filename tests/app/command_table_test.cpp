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
  EXPECT_EQ(by_mode[RunMode::Caller], 38u);
  EXPECT_EQ(by_mode[RunMode::Task], 6u);
  EXPECT_EQ(by_mode[RunMode::TaskPool], 44u);
  EXPECT_EQ(by_mode[RunMode::TaskSerial], 59u);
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
  const std::vector<Row> rows = {
      {"send_session_message",
       "agentId text; sessionId text; cwd text; text text; readOnly boolean, optional; attachments "
       "text list, "
       "optional",
       RunMode::TaskPool, false},
      {"retry_failed_todos", "maxAttempts small count, optional", RunMode::TaskSerial, false},
      {"gateway_hijack_enable", "port port, optional", RunMode::TaskSerial, true},
      {"usage_report", "days integer; provider text; model text", RunMode::TaskPool, false},
      {"set_widget_height", "height number", RunMode::Caller, false},
      {"update_config", "config Config", RunMode::Caller, false},
      {"restore_entry", "entry LedgerEntry", RunMode::TaskSerial, false},
      {"append_note",
       "projectId text; kind text; content text; attachments Attachment list, optional",
       RunMode::TaskSerial, false},
      {"assistant_manage", "messages AssistantMessage list; mode text, optional",
       RunMode::TaskPool, true},
      {"save_skill", "skill SkillView", RunMode::TaskSerial, false},
      {"save_task_persona", "todoId text; persona TaskPersona", RunMode::Caller, false},
      {"get_snapshot", "", RunMode::TaskPool, false},
      {"import_git_history", "projectId text; limit count, optional", RunMode::TaskPool, true},
      {"cleanup_dev_artifacts", "", RunMode::TaskSerial, true},
      {"decide_proposal", "proposalId text; action text; message text, optional",
       RunMode::TaskSerial, true},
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

}  // namespace
}  // namespace palimar::app
