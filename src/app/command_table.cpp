// The rows of the command table. Keys are camelCase and exact; the order of a row's
// arguments is the order in which they are read.
#include "app/command_table.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace palimar::app {

namespace {

using K = ArgKind;
using A = AnswerKind;
using M = RunMode;

constexpr bool kOptional = true;
constexpr bool kMainOnly = true;
constexpr bool kAnyWindow = false;

constexpr CommandRow row(std::string_view name, std::initializer_list<ArgumentRow> args,
                         AnswerKind answer, std::string_view answer_type, RunMode mode,
                         bool main_only, std::string_view owner) {
  if (args.size() > kMaxCommandArgs) throw std::logic_error("too many arguments");
  CommandRow command_row;
  command_row.name = name;
  size_t i = 0;
  for (const ArgumentRow& a : args) command_row.arg_storage[i++] = a;
  command_row.arg_count = static_cast<uint8_t>(args.size());
  command_row.answer = answer;
  command_row.answer_type = answer_type;
  command_row.mode = mode;
  command_row.main_window_only = main_only;
  // Only the handlers restricted to the main window look at the caller.
  command_row.takes_window = main_only;
  command_row.owner = owner;
  return command_row;
}

// clang-format off
constexpr std::array kCommands = {
    row("add_project", {{"path", K::Text}}, A::Record, "Project", M::TaskSerial, kAnyWindow, "store"),
    row("append_project_brief", {{"projectId", K::Text}, {"content", K::Text}}, A::Text, "", M::Caller, kAnyWindow, "store"),
    row("cleanup_backups", {{"keep", K::Count}}, A::Record, "BackupCleanup", M::TaskSerial, kAnyWindow, "store"),
    row("get_permissions", {}, A::Record, "Permissions", M::Caller, kAnyWindow, "store"),
    row("get_project_brief", {{"projectId", K::Text}}, A::Text, "", M::Caller, kAnyWindow, "store"),
    row("list_history", {{"limit", K::Count, kOptional}}, A::RecordList, "HistoryEntry", M::TaskPool, kAnyWindow, "store"),
    row("logs_dir_path", {}, A::Text, "", M::Caller, kAnyWindow, "store"),
    row("remove_project", {{"id", K::Text}}, A::Null, "", M::TaskSerial, kAnyWindow, "store"),
    row("restore_history", {{"name", K::Text}}, A::Text, "", M::TaskSerial, kAnyWindow, "store"),
    row("save_project_brief", {{"projectId", K::Text}, {"content", K::Text}}, A::Text, "", M::Caller, kAnyWindow, "store"),
    row("set_container_policy", {{"projectId", K::Text}, {"allow", K::Boolean}}, A::Null, "", M::Caller, kAnyWindow, "store"),
    row("set_permission", {{"capability", K::Text}, {"allowed", K::Boolean}}, A::Record, "Permissions", M::Caller, kAnyWindow, "store"),
    row("set_project_executor", {{"projectId", K::Text}, {"agentId", K::Text, kOptional}}, A::Null, "", M::Caller, kAnyWindow, "store"),
    row("trash_project", {{"id", K::Text}, {"deleteFiles", K::Boolean}}, A::Text, "", M::TaskSerial, kAnyWindow, "store"),
    row("update_project_label", {{"projectId", K::Text}, {"alias", K::Text}, {"note", K::Text}}, A::Null, "", M::Caller, kAnyWindow, "store"),
    row("acl_status", {}, A::Record, "AclStatus", M::Caller, kAnyWindow, "app"),
    row("autostart_set", {{"enabled", K::Boolean}}, A::Boolean, "", M::Caller, kAnyWindow, "app"),
    row("autostart_status", {}, A::Boolean, "", M::Caller, kAnyWindow, "app"),
    row("check_app_update", {}, A::Record, "UpdateInfo", M::TaskPool, kAnyWindow, "app"),
    row("cleanup_dev_artifacts", {}, A::Record, "CleanupReport", M::TaskSerial, kMainOnly, "app"),
    row("drop_paths", {{"paths", K::TextList}}, A::TextList, "", M::TaskSerial, kAnyWindow, "app"),
    row("export_diagnostics", {}, A::Text, "", M::TaskPool, kAnyWindow, "app"),
    row("get_app_info", {}, A::Record, "AppInfo", M::TaskPool, kAnyWindow, "app"),
    row("get_config", {}, A::Record, "Config", M::Caller, kAnyWindow, "app"),
    row("get_snapshot", {}, A::Record, "Snapshot", M::TaskPool, kAnyWindow, "app"),
    row("harden_data_acl", {}, A::Text, "", M::Caller, kAnyWindow, "app"),
    row("install_app_update", {{"url", K::Text}, {"sha256", K::Text}}, A::Text, "", M::TaskPool, kMainOnly, "app"),
    row("log_frontend_error", {{"message", K::Text}, {"stack", K::Text, kOptional}}, A::Null, "", M::Caller, kAnyWindow, "app"),
    row("open_file", {{"path", K::Text}}, A::Null, "", M::TaskPool, kAnyWindow, "app"),
    row("open_path", {{"path", K::Text}}, A::Null, "", M::TaskPool, kAnyWindow, "app"),
    row("quit_app", {}, A::Null, "", M::Caller, kAnyWindow, "app"),
    row("relax_data_acl", {}, A::Text, "", M::Caller, kAnyWindow, "app"),
    row("set_widget_click_through", {{"enabled", K::Boolean}}, A::Null, "", M::Caller, kAnyWindow, "app"),
    row("set_widget_expanded", {{"expanded", K::Boolean}}, A::Null, "", M::Caller, kAnyWindow, "app"),
    row("set_widget_height", {{"height", K::Number}}, A::Null, "", M::Caller, kAnyWindow, "app"),
    row("set_widget_mini", {{"mini", K::Boolean}}, A::Null, "", M::Caller, kAnyWindow, "app"),
    row("set_widget_pinned", {{"pinned", K::Boolean}}, A::Null, "", M::Caller, kAnyWindow, "app"),
    row("set_widget_visible", {{"visible", K::Boolean}}, A::Null, "", M::Caller, kAnyWindow, "app"),
    row("set_window_theme", {{"theme", K::Text}}, A::Null, "", M::Caller, kMainOnly, "app"),
    row("show_main", {}, A::Null, "", M::Caller, kAnyWindow, "app"),
    row("update_config", {{"config", K::ConfigRecord}}, A::Record, "Config", M::Caller, kAnyWindow, "app"),
    row("discover_projects", {}, A::RecordList, "ProjectCandidate", M::TaskPool, kAnyWindow, "agents"),
    row("export_project_conversations", {{"projectId", K::Text}}, A::Text, "", M::TaskPool, kAnyWindow, "agents"),
    row("global_search", {{"query", K::Text}, {"limit", K::Count, kOptional}}, A::RecordList, "SearchHit", M::TaskPool, kAnyWindow, "agents"),
    row("rescan_agents", {}, A::RecordList, "DetectedAgent", M::TaskPool, kAnyWindow, "agents"),
    row("scan_agent_sessions", {{"fresh", K::Boolean, kOptional}}, A::RecordList, "AgentSession", M::TaskPool, kAnyWindow, "agents"),
    row("search_project_files", {{"query", K::Text}, {"limit", K::Count, kOptional}}, A::RecordList, "ProjectFileHit", M::TaskPool, kAnyWindow, "agents"),
    row("usage_report", {{"days", K::Integer}, {"provider", K::Text}, {"model", K::Text}}, A::Record, "UsageReport", M::TaskPool, kAnyWindow, "agents"),
    row("assign_persona_pool", {{"agentId", K::Text}, {"poolId", K::Text, kOptional}}, A::RecordList, "PersonaPoolView", M::TaskSerial, kAnyWindow, "inject"),
    row("assign_skill_agent", {{"id", K::Text}, {"agentId", K::Text}, {"attached", K::Boolean}}, A::Record, "SkillView", M::TaskSerial, kAnyWindow, "inject"),
    row("attach_persona", {{"source", K::Text}}, A::RecordList, "PersonaFileEntry", M::TaskSerial, kAnyWindow, "inject"),
    row("attach_pool_persona", {{"poolId", K::Text}, {"source", K::Text}}, A::RecordList, "PersonaFileEntry", M::TaskSerial, kAnyWindow, "inject"),
    row("attach_skill_file", {{"id", K::Text}, {"path", K::Text}}, A::Record, "SkillView", M::TaskSerial, kAnyWindow, "inject"),
    row("create_persona_pool", {{"name", K::Text}}, A::Record, "PersonaPoolView", M::TaskSerial, kAnyWindow, "inject"),
    row("delete_persona", {{"name", K::Text}}, A::Null, "", M::TaskSerial, kAnyWindow, "inject"),
    row("delete_persona_pool", {{"poolId", K::Text}}, A::Null, "", M::TaskSerial, kAnyWindow, "inject"),
    row("delete_pool_persona", {{"poolId", K::Text}, {"name", K::Text}}, A::Null, "", M::TaskSerial, kAnyWindow, "inject"),
    row("delete_skill", {{"id", K::Text}}, A::Null, "", M::TaskSerial, kAnyWindow, "inject"),
    row("get_contract_template", {{"projectName", K::Text, kOptional}}, A::Text, "", M::Caller, kAnyWindow, "inject"),
    row("get_task_persona", {{"todoId", K::Text}}, A::Record, "TaskPersona", M::Caller, kAnyWindow, "inject"),
    row("inject_contract", {{"projectId", K::Text}, {"agentIds", K::TextList}, {"force", K::Boolean}}, A::RecordList, "InjectionRecord", M::TaskSerial, kAnyWindow, "inject"),
    row("list_persona_pools", {}, A::RecordList, "PersonaPoolView", M::TaskPool, kAnyWindow, "inject"),
    row("list_personas", {}, A::RecordList, "PersonaFileEntry", M::TaskPool, kAnyWindow, "inject"),
    row("list_skills", {}, A::RecordList, "SkillView", M::TaskPool, kAnyWindow, "inject"),
    row("read_persona", {{"name", K::Text}}, A::Text, "", M::Caller, kAnyWindow, "inject"),
    row("read_pool_persona", {{"poolId", K::Text}, {"name", K::Text}}, A::Text, "", M::Caller, kAnyWindow, "inject"),
    row("read_skill", {{"id", K::Text}}, A::Record, "SkillView", M::TaskPool, kAnyWindow, "inject"),
    row("remove_all_contracts", {{"projectId", K::Text}}, A::Count, "", M::TaskSerial, kAnyWindow, "inject"),
    row("remove_contract", {{"projectId", K::Text}, {"agentId", K::Text}}, A::RecordList, "InjectionRecord", M::TaskSerial, kAnyWindow, "inject"),
    row("remove_skill_file", {{"id", K::Text}, {"name", K::Text}}, A::Record, "SkillView", M::TaskSerial, kAnyWindow, "inject"),
    row("rename_persona_pool", {{"poolId", K::Text}, {"name", K::Text}}, A::Record, "PersonaPoolView", M::TaskSerial, kAnyWindow, "inject"),
    row("save_persona", {{"name", K::Text}, {"content", K::Text}}, A::RecordList, "PersonaFileEntry", M::TaskSerial, kAnyWindow, "inject"),
    row("save_pool_persona", {{"poolId", K::Text}, {"name", K::Text}, {"content", K::Text}, {"base", K::Text, kOptional}}, A::RecordList, "PersonaFileEntry", M::TaskSerial, kAnyWindow, "inject"),
    row("save_skill", {{"skill", K::SkillViewRecord}}, A::Record, "SkillView", M::TaskSerial, kAnyWindow, "inject"),
    row("save_task_persona", {{"todoId", K::Text}, {"persona", K::TaskPersonaRecord}}, A::Record, "TaskPersona", M::Caller, kAnyWindow, "inject"),
    row("sync_persona_projects", {}, A::Count, "", M::TaskSerial, kAnyWindow, "inject"),
    row("get_commits", {{"projectId", K::Text}, {"limit", K::Count}}, A::RecordList, "CommitInfo", M::TaskPool, kAnyWindow, "git"),
    row("get_guard_state", {{"projectId", K::Text}}, A::Record, "GuardState", M::TaskPool, kAnyWindow, "git"),
    row("github_check_update", {}, A::Text, "", M::Task, kAnyWindow, "git"),
    row("github_config", {}, A::Record, "GithubStatus", M::TaskPool, kAnyWindow, "git"),
    row("github_inspect_sync_repo", {{"repo", K::Text}}, A::Record, "GithubRepoCheck", M::Task, kAnyWindow, "git"),
    row("github_pull", {}, A::Count, "", M::Task, kAnyWindow, "git"),
    row("github_repo", {{"projectId", K::Text}}, A::Record, "GithubRepoView", M::Task, kAnyWindow, "git"),
    row("github_save", {{"token", K::Text, kOptional}, {"syncRepo", K::Text, kOptional}}, A::Record, "GithubStatus", M::TaskSerial, kAnyWindow, "git"),
    row("github_sync", {}, A::Text, "", M::Task, kAnyWindow, "git"),
    row("github_test", {}, A::Text, "", M::Task, kAnyWindow, "git"),
    row("github_use_gh", {}, A::Record, "GithubStatus", M::TaskSerial, kAnyWindow, "git"),
    row("import_git_history", {{"projectId", K::Text}, {"limit", K::Count, kOptional}}, A::Count, "", M::TaskPool, kMainOnly, "git"),
    row("install_claude_guard", {}, A::Record, "ClaudeGuardResult", M::TaskSerial, kAnyWindow, "git"),
    row("install_guard", {{"projectId", K::Text}}, A::Record, "GuardState", M::TaskPool, kMainOnly, "git"),
    row("push_project", {{"projectId", K::Text}}, A::Record, "PushResult", M::TaskPool, kMainOnly, "git"),
    row("run_secret_scan", {{"projectId", K::Text}}, A::Record, "SecretScanReport", M::TaskPool, kMainOnly, "git"),
    row("uninstall_guard", {{"projectId", K::Text}}, A::Record, "GuardState", M::TaskSerial, kMainOnly, "git"),
    row("add_entry_attachments", {{"entryId", K::Text}, {"paths", K::TextList}}, A::RecordList, "Attachment", M::TaskSerial, kAnyWindow, "work"),
    row("append_note", {{"projectId", K::Text}, {"kind", K::Text}, {"content", K::Text}, {"attachments", K::AttachmentList, kOptional}}, A::Record, "LedgerEntry", M::TaskSerial, kAnyWindow, "work"),
    row("cleanup_todos", {{"status", K::Text}}, A::Count, "", M::TaskSerial, kAnyWindow, "work"),
    row("decide_proposal", {{"proposalId", K::Text}, {"action", K::Text}, {"message", K::Text, kOptional}}, A::Record, "CommitOutcome", M::TaskSerial, kMainOnly, "work"),
    row("delete_entry", {{"entryId", K::Text}}, A::RecordOrNull, "LedgerEntry", M::TaskSerial, kAnyWindow, "work"),
    row("delete_todo", {{"id", K::Text}}, A::RecordOrNull, "LedgerEntry", M::TaskSerial, kAnyWindow, "work"),
    row("edit_todo_content", {{"id", K::Text}, {"content", K::Text}}, A::Null, "", M::TaskSerial, kAnyWindow, "work"),
    row("entry_attachments", {{"entryId", K::Text}}, A::RecordList, "Attachment", M::TaskPool, kAnyWindow, "work"),
    row("import_attachment_data", {{"name", K::Text}, {"mime", K::Text, kOptional}, {"data", K::Text}}, A::Record, "Attachment", M::TaskSerial, kAnyWindow, "work"),
    row("import_attachments", {{"paths", K::TextList}}, A::RecordList, "Attachment", M::TaskSerial, kAnyWindow, "work"),
    row("preview_todo_agent", {{"todoId", K::Text}}, A::Text, "", M::TaskPool, kAnyWindow, "work"),
    row("reject_superseded_proposals", {}, A::Count, "", M::TaskSerial, kMainOnly, "work"),
    row("restore_entry", {{"entry", K::LedgerEntryRecord}}, A::Null, "", M::TaskSerial, kAnyWindow, "work"),
    row("retry_failed_todos", {{"maxAttempts", K::SmallCount, kOptional}}, A::Count, "", M::TaskSerial, kAnyWindow, "work"),
    row("retry_todo", {{"todoId", K::Text}}, A::Text, "", M::TaskSerial, kAnyWindow, "work"),
    row("run_todo", {{"todoId", K::Text}, {"agentId", K::Text, kOptional}}, A::Text, "", M::TaskSerial, kMainOnly, "work"),
    row("send_proposal_to_agent", {{"proposalId", K::Text}, {"requirement", K::Text, kOptional}}, A::Record, "CommitOutcome", M::TaskSerial, kMainOnly, "work"),
    row("set_note_status", {{"id", K::Text}, {"done", K::Boolean}}, A::Null, "", M::TaskSerial, kAnyWindow, "work"),
    row("set_todo_dependencies", {{"todoId", K::Text}, {"dependsOn", K::TextList}}, A::Record, "Todo", M::TaskSerial, kAnyWindow, "work"),
    row("stop_todo", {{"todoId", K::Text}}, A::Text, "", M::TaskSerial, kAnyWindow, "work"),
    row("update_entry_attachments", {{"entryId", K::Text}, {"keep", K::TextList}, {"add", K::TextList}}, A::RecordList, "Attachment", M::TaskSerial, kAnyWindow, "work"),
    row("update_note", {{"entryId", K::Text}, {"content", K::Text}}, A::Null, "", M::TaskSerial, kAnyWindow, "work"),
    row("update_todo", {{"id", K::Text}, {"status", K::Text}, {"content", K::Text, kOptional}}, A::Null, "", M::TaskSerial, kAnyWindow, "work"),
    row("get_session_messages", {{"agentId", K::Text}, {"sessionId", K::Text}, {"source", K::Text}, {"limit", K::Count, kOptional}}, A::RecordList, "SessionMessage", M::TaskPool, kAnyWindow, "chat"),
    row("get_session_models", {{"agentId", K::Text}, {"sessionId", K::Text}, {"cwd", K::Text}}, A::Record, "SessionModelOptions", M::TaskPool, kAnyWindow, "chat"),
    row("send_session_message", {{"agentId", K::Text}, {"sessionId", K::Text}, {"cwd", K::Text}, {"text", K::Text}, {"readOnly", K::Boolean, kOptional}, {"attachments", K::TextList, kOptional}}, A::Text, "", M::TaskPool, kAnyWindow, "chat"),
    row("set_session_model", {{"agentId", K::Text}, {"sessionId", K::Text}, {"cwd", K::Text}, {"model", K::Text}}, A::Record, "SessionModelOptions", M::TaskPool, kAnyWindow, "chat"),
    row("stop_session_chat", {{"runId", K::Text}}, A::Null, "", M::TaskPool, kAnyWindow, "chat"),
    row("gateway_hijack_disable", {}, A::Record, "HijackStatus", M::TaskSerial, kMainOnly, "gateway"),
    row("gateway_hijack_enable", {{"port", K::Port, kOptional}}, A::Record, "HijackStatus", M::TaskSerial, kMainOnly, "gateway"),
    row("gateway_hijack_status", {}, A::Record, "HijackStatus", M::Caller, kAnyWindow, "gateway"),
    row("gateway_restart", {}, A::Record, "GatewayStatus", M::TaskSerial, kAnyWindow, "gateway"),
    row("gateway_status", {}, A::Record, "GatewayStatus", M::Caller, kAnyWindow, "gateway"),
    row("companion_devices", {}, A::RecordList, "Device", M::TaskPool, kMainOnly, "companion"),
    row("companion_pair_device", {{"name", K::Text, kOptional}, {"scopes", K::TextList, kOptional}, {"mode", K::Text, kOptional}}, A::Record, "PairingInfo", M::TaskPool, kMainOnly, "companion"),
    row("companion_restart", {}, A::Record, "CompanionStatus", M::TaskSerial, kMainOnly, "companion"),
    row("companion_revoke_device", {{"id", K::Text}}, A::Null, "", M::TaskPool, kMainOnly, "companion"),
    row("companion_rotate_device", {{"id", K::Text}, {"mode", K::Text, kOptional}}, A::Record, "PairingInfo", M::TaskPool, kMainOnly, "companion"),
    row("companion_status", {}, A::Record, "CompanionStatus", M::Caller, kAnyWindow, "companion"),
    row("official_relay_available", {}, A::Boolean, "", M::Caller, kAnyWindow, "companion"),
    row("official_relay_disable", {}, A::Record, "RelayStatus", M::TaskPool, kMainOnly, "companion"),
    row("official_relay_enable", {}, A::Record, "RelayStatus", M::TaskPool, kMainOnly, "companion"),
    row("open_companion_firewall", {}, A::Text, "", M::TaskSerial, kMainOnly, "companion"),
    row("relay_restart", {}, A::Record, "RelayStatus", M::TaskSerial, kMainOnly, "companion"),
    row("relay_status", {}, A::Record, "RelayStatus", M::Caller, kAnyWindow, "companion"),
    row("remote_relay_restart", {}, A::Record, "RemoteRelayStatus", M::TaskSerial, kAnyWindow, "companion"),
    row("remote_relay_status", {}, A::Record, "RemoteRelayStatus", M::Caller, kAnyWindow, "companion"),
    row("assistant_chat", {{"messages", K::AssistantMessageList}}, A::Text, "", M::TaskPool, kAnyWindow, "assistant"),
    row("assistant_dispatch_todo", {{"todoId", K::Text}}, A::Text, "", M::TaskPool, kMainOnly, "assistant"),
    row("assistant_manage", {{"messages", K::AssistantMessageList}, {"mode", K::Text, kOptional}}, A::Record, "AssistantReply", M::TaskPool, kMainOnly, "assistant"),
    row("assistant_set_key", {{"key", K::Text, kOptional}}, A::Record, "AssistantStatus", M::TaskSerial, kAnyWindow, "assistant"),
    row("assistant_status", {}, A::Record, "AssistantStatus", M::TaskPool, kAnyWindow, "assistant"),
    row("list_assistant_tasks", {}, A::RecordList, "AssistantTask", M::Caller, kAnyWindow, "assistant"),
    row("suggest_commit_message", {{"projectId", K::Text}}, A::Text, "", M::TaskPool, kAnyWindow, "assistant"),
};
// clang-format on

constexpr size_t kMinNameLength = 8;
constexpr size_t kMaxNameLength = 28;

// Candidates grouped by name length, so a lookup compares only names of the same size.
struct LengthIndex {
  std::array<std::vector<uint16_t>, kMaxNameLength + 1> by_length;
  LengthIndex() {
    for (size_t i = 0; i < kCommands.size(); ++i) {
      const size_t n = kCommands[i].name.size();
      if (n < kMinNameLength || n > kMaxNameLength) throw std::logic_error("command name length");
      by_length[n].push_back(static_cast<uint16_t>(i));
    }
  }
};

const LengthIndex& length_index() {
  static const LengthIndex index;
  return index;
}

}  // namespace

std::span<const CommandRow> all_commands() { return {kCommands.data(), kCommands.size()}; }

const CommandRow* find_command(std::string_view name) {
  if (name.size() < kMinNameLength || name.size() > kMaxNameLength) return nullptr;
  for (uint16_t i : length_index().by_length[name.size()]) {
    if (std::memcmp(kCommands[i].name.data(), name.data(), name.size()) == 0) return &kCommands[i];
  }
  return nullptr;
}

std::string_view arg_kind_name(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text:
      return "text";
    case ArgKind::Boolean:
      return "boolean";
    case ArgKind::Count:
      return "count";
    case ArgKind::SmallCount:
      return "small count";
    case ArgKind::Port:
      return "port";
    case ArgKind::Integer:
      return "integer";
    case ArgKind::Number:
      return "number";
    case ArgKind::TextList:
      return "text list";
    case ArgKind::ConfigRecord:
      return "Config";
    case ArgKind::LedgerEntryRecord:
      return "LedgerEntry";
    case ArgKind::SkillViewRecord:
      return "SkillView";
    case ArgKind::TaskPersonaRecord:
      return "TaskPersona";
    case ArgKind::AssistantMessageList:
      return "AssistantMessage list";
    case ArgKind::AttachmentList:
      return "Attachment list";
  }
  return "?";
}

}  // namespace palimar::app
