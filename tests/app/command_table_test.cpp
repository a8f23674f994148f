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
  EXPECT_EQ(by_mode[RunMode::Caller], 42u);
  EXPECT_EQ(by_mode[RunMode::Task], 10u);
  EXPECT_EQ(by_mode[RunMode::TaskPool], 36u);
  EXPECT_EQ(by_mode[RunMode::TaskSerial], 59u);
  EXPECT_EQ(main_only, 24u);
}

TEST(CommandTable, NamesAreUniqueAndFoundExactly) {
  std::set<std::string_view> names;
  for (const CommandRow& c : all_commands()) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_TRUE(names.insert(c.name).second);
    EXPECT_GE(c.name.size(), 8u);
    EXPECT_LE(c.name.size(), 28u);
    EXPECT_NE(c.name.size(), 25u);
    EXPECT_NE(c.name.size(), 26u);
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
      {"assistant_manage", "messages AssistantMessage list; mode text, optional", RunMode::Task,
       true},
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

// The argument keys the page's command client sends, per command.
const std::vector<std::pair<std::string, std::vector<std::string>>> kPageKeys = {
    {"get_snapshot", {}},
    {"add_project", {"path"}},
    {"discover_projects", {}},
    {"search_project_files", {"query", "limit"}},
    {"remove_contract", {"projectId", "agentId"}},
    {"remove_all_contracts", {"projectId"}},
    {"get_contract_template", {"projectName"}},
    {"get_project_brief", {"projectId"}},
    {"save_project_brief", {"projectId", "content"}},
    {"append_project_brief", {"projectId", "content"}},
    {"push_project", {"projectId"}},
    {"set_widget_visible", {"visible"}},
    {"set_widget_pinned", {"pinned"}},
    {"set_widget_mini", {"mini"}},
    {"set_widget_click_through", {"enabled"}},
    {"set_widget_expanded", {"expanded"}},
    {"set_widget_height", {"height"}},
    {"show_main", {}},
    {"remove_project", {"id"}},
    {"trash_project", {"id", "deleteFiles"}},
    {"export_project_conversations", {"projectId"}},
    {"inject_contract", {"projectId", "agentIds", "force"}},
    {"append_note", {"projectId", "kind", "content", "attachments"}},
    {"set_note_status", {"id", "done"}},
    {"import_attachments", {"paths"}},
    {"import_attachment_data", {"name", "mime", "data"}},
    {"drop_paths", {"paths"}},
    {"update_todo", {"id", "status", "content"}},
    {"set_project_executor", {"projectId", "agentId"}},
    {"update_project_label", {"projectId", "alias", "note"}},
    {"delete_entry", {"entryId"}},
    {"restore_entry", {"entry"}},
    {"update_note", {"entryId", "content"}},
    {"entry_attachments", {"entryId"}},
    {"update_entry_attachments", {"entryId", "keep", "add"}},
    {"edit_todo_content", {"id", "content"}},
    {"delete_todo", {"id"}},
    {"cleanup_todos", {"status"}},
    {"run_todo", {"todoId", "agentId"}},
    {"stop_todo", {"todoId"}},
    {"set_todo_dependencies", {"todoId", "dependsOn"}},
    {"retry_todo", {"todoId"}},
    {"retry_failed_todos", {"maxAttempts"}},
    {"get_permissions", {}},
    {"set_permission", {"capability", "allowed"}},
    {"list_history", {"limit"}},
    {"restore_history", {"name"}},
    {"gateway_status", {}},
    {"gateway_restart", {}},
    {"gateway_hijack_status", {}},
    {"gateway_hijack_enable", {"port"}},
    {"gateway_hijack_disable", {}},
    {"open_companion_firewall", {}},
    {"companion_status", {}},
    {"companion_restart", {}},
    {"companion_devices", {}},
    {"companion_pair_device", {"name", "scopes", "mode"}},
    {"companion_revoke_device", {"id"}},
    {"companion_rotate_device", {"id", "mode"}},
    {"relay_status", {}},
    {"remote_relay_status", {}},
    {"remote_relay_restart", {}},
    {"relay_restart", {}},
    {"official_relay_available", {}},
    {"official_relay_enable", {}},
    {"official_relay_disable", {}},
    {"autostart_status", {}},
    {"autostart_set", {"enabled"}},
    {"assistant_dispatch_todo", {"todoId"}},
    {"scan_agent_sessions", {"fresh"}},
    {"global_search", {"query", "limit"}},
    {"get_session_messages", {"agentId", "sessionId", "source", "limit"}},
    {"send_session_message", {"agentId", "sessionId", "cwd", "text", "readOnly", "attachments"}},
    {"stop_session_chat", {"runId"}},
    {"get_session_models", {"agentId", "sessionId", "cwd"}},
    {"set_session_model", {"agentId", "sessionId", "cwd", "model"}},
    {"cleanup_dev_artifacts", {}},
    {"rescan_agents", {}},
    {"set_container_policy", {"projectId", "allow"}},
    {"uninstall_guard", {"projectId"}},
    {"acl_status", {}},
    {"harden_data_acl", {}},
    {"relax_data_acl", {}},
    {"usage_report", {"days", "provider", "model"}},
    {"assistant_status", {}},
    {"assistant_set_key", {"key"}},
    {"assistant_chat", {"messages"}},
    {"assistant_manage", {"messages", "mode"}},
    {"list_assistant_tasks", {}},
    {"list_skills", {}},
    {"read_skill", {"id"}},
    {"save_skill", {"skill"}},
    {"delete_skill", {"id"}},
    {"assign_skill_agent", {"id", "agentId", "attached"}},
    {"attach_skill_file", {"id", "path"}},
    {"remove_skill_file", {"id", "name"}},
    {"get_task_persona", {"todoId"}},
    {"save_task_persona", {"todoId", "persona"}},
    {"suggest_commit_message", {"projectId"}},
    {"import_git_history", {"projectId", "limit"}},
    {"cleanup_backups", {"keep"}},
    {"update_config", {"config"}},
    {"get_app_info", {}},
    {"set_window_theme", {"theme"}},
    {"list_personas", {}},
    {"read_persona", {"name"}},
    {"save_persona", {"name", "content"}},
    {"delete_persona", {"name"}},
    {"attach_persona", {"source"}},
    {"list_persona_pools", {}},
    {"create_persona_pool", {"name"}},
    {"rename_persona_pool", {"poolId", "name"}},
    {"delete_persona_pool", {"poolId"}},
    {"assign_persona_pool", {"agentId", "poolId"}},
    {"sync_persona_projects", {}},
    {"read_pool_persona", {"poolId", "name"}},
    {"save_pool_persona", {"poolId", "name", "content", "base"}},
    {"delete_pool_persona", {"poolId", "name"}},
    {"attach_pool_persona", {"poolId", "source"}},
    {"github_config", {}},
    {"github_save", {"token", "syncRepo"}},
    {"github_use_gh", {}},
    {"github_test", {}},
    {"github_inspect_sync_repo", {"repo"}},
    {"github_repo", {"projectId"}},
    {"github_sync", {}},
    {"github_pull", {}},
    {"github_check_update", {}},
    {"check_app_update", {}},
    {"install_app_update", {"url", "sha256"}},
    {"quit_app", {}},
    {"export_diagnostics", {}},
    {"logs_dir_path", {}},
    {"log_frontend_error", {"message", "stack"}},
    {"decide_proposal", {"proposalId", "action", "message"}},
    {"reject_superseded_proposals", {}},
    {"send_proposal_to_agent", {"proposalId", "requirement"}},
    {"run_secret_scan", {"projectId"}},
    {"install_guard", {"projectId"}},
    {"install_claude_guard", {}},
    {"get_commits", {"projectId", "limit"}},
    {"open_path", {"path"}},
    {"open_file", {"path"}},
};

TEST(CommandTable, EveryKeyThePageSendsIsAKeyOfTheCommand) {
  EXPECT_EQ(kPageKeys.size(), 143u);
  for (const auto& [name, keys] : kPageKeys) {
    SCOPED_TRACE(name);
    const CommandRow* c = find_command(name);
    ASSERT_NE(c, nullptr);
    for (const std::string& key : keys) {
      bool found = false;
      for (const ArgumentRow& a : c->args()) found = found || a.key == key;
      EXPECT_TRUE(found) << key;
    }
  }
}

}  // namespace
}  // namespace palimar::app
