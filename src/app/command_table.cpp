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
using L = Lane;

struct Run {
  RunMode mode = M::Caller;
  Lane lane = L::None;
  std::string_view key;
};
constexpr Run kCaller{M::Caller};
constexpr Run kTask{M::Task};
constexpr Run kPool{M::TaskPool};
constexpr Run on(Lane lane, std::string_view key = {}) { return Run{M::TaskLane, lane, key}; }

constexpr bool kOptional = true;
constexpr bool kMainOnly = true;
constexpr bool kAnyWindow = false;

constexpr CommandRow row(std::string_view name, std::initializer_list<ArgumentRow> args,
                         AnswerKind answer, std::string_view answer_type, Run run, bool main_only,
                         std::string_view owner) {
  if (args.size() > kMaxCommandArgs) throw std::logic_error("too many arguments");
  CommandRow command_row;
  command_row.name = name;
  size_t i = 0;
  for (const ArgumentRow& a : args) command_row.arg_storage[i++] = a;
  command_row.arg_count = static_cast<uint8_t>(args.size());
  // The page's client takes each answer's type from here: a record answer names its record
  // (as the page's types call it), a plain one names none.
  const bool record = answer == AnswerKind::Record || answer == AnswerKind::RecordList ||
                      answer == AnswerKind::RecordOrNull;
  if (record == answer_type.empty())
    throw std::logic_error("a record answer, and only one, names its record");
  command_row.answer = answer;
  command_row.answer_type = answer_type;
  command_row.mode = run.mode;
  command_row.lane = run.lane;
  command_row.lane_key = run.key;
  if (!run.key.empty()) {
    bool found = false;
    for (const ArgumentRow& a : args)
      found = found || (a.key == run.key && a.kind == ArgKind::Text);
    if (!found) throw std::logic_error("a lane's key is one of the row's text arguments");
  }
  command_row.main_window_only = main_only;
  // Only the handlers restricted to the main window look at the caller.
  command_row.takes_window = main_only;
  command_row.owner = owner;
  return command_row;
}

// clang-format off
constexpr std::array kCommands = {
    row("add_project", {{"path", K::Text}}, A::Record, "Project", on(L::Projects), kAnyWindow, "store"),
    row("append_project_brief", {{"projectId", K::Text}, {"content", K::Text}}, A::Text, "", on(L::Project, "projectId"), kAnyWindow, "store"),
    row("cleanup_backups", {{"keep", K::Count}}, A::Record, "BackupCleanup", on(L::Backups), kAnyWindow, "store"),
    row("get_permissions", {}, A::Record, "Permissions", kCaller, kAnyWindow, "store"),
    row("get_project_brief", {{"projectId", K::Text}}, A::Text, "", kCaller, kAnyWindow, "store"),
    row("list_history", {{"limit", K::Count, kOptional}}, A::RecordList, "HistoryEntry", kPool, kAnyWindow, "store"),
    row("logs_dir_path", {}, A::Text, "", kCaller, kAnyWindow, "store"),
    row("remove_project", {{"id", K::Text}}, A::Null, "", on(L::Projects), kAnyWindow, "store"),
    row("restore_history", {{"name", K::Text}}, A::Text, "", on(L::Backups), kAnyWindow, "store"),
    row("save_project_brief", {{"projectId", K::Text}, {"content", K::Text}}, A::Text, "", on(L::Project, "projectId"), kAnyWindow, "store"),
    row("set_container_policy", {{"projectId", K::Text}, {"allow", K::Boolean}}, A::Null, "", on(L::Projects), kAnyWindow, "store"),
    row("set_permission", {{"capability", K::Text}, {"allowed", K::Boolean}}, A::Record, "Permissions", on(L::Permissions), kAnyWindow, "store"),
    row("set_project_executor", {{"projectId", K::Text}, {"agentId", K::Text, kOptional}}, A::Null, "", on(L::Projects), kAnyWindow, "store"),
    row("trash_project", {{"id", K::Text}, {"deleteFiles", K::Boolean}}, A::Text, "", on(L::Projects), kAnyWindow, "store"),
    row("update_project_label", {{"projectId", K::Text}, {"alias", K::Text}, {"note", K::Text}}, A::Null, "", on(L::Projects), kAnyWindow, "store"),
    row("acl_status", {}, A::Record, "AclStatus", kCaller, kAnyWindow, "app"),
    row("autostart_set", {{"enabled", K::Boolean}}, A::Boolean, "", on(L::Autostart), kAnyWindow, "app"),
    row("autostart_status", {}, A::Boolean, "", kCaller, kAnyWindow, "app"),
    row("check_app_update", {}, A::Record, "UpdateInfo", kPool, kAnyWindow, "app"),
    row("cleanup_dev_artifacts", {}, A::Record, "CleanupReport", on(L::Cleanup), kMainOnly, "app"),
    row("drop_paths", {{"paths", K::TextList}}, A::TextList, "", on(L::Projects), kAnyWindow, "app"),
    row("export_diagnostics", {}, A::Text, "", kPool, kAnyWindow, "app"),
    row("get_app_info", {}, A::Record, "AppInfo", kPool, kAnyWindow, "app"),
    row("get_config", {}, A::Record, "Config", kPool, kAnyWindow, "app"),
    row("get_snapshot", {}, A::Record, "Snapshot", kPool, kAnyWindow, "app"),
    row("harden_data_acl", {}, A::Text, "", on(L::DataAccess), kAnyWindow, "app"),
    row("install_app_update", {{"url", K::Text}, {"sha256", K::Text}}, A::Text, "", kPool, kMainOnly, "app"),
    row("log_frontend_error", {{"message", K::Text}, {"stack", K::Text, kOptional}}, A::Null, "", on(L::Logs), kAnyWindow, "app"),
    row("open_file", {{"path", K::Text}}, A::Null, "", kPool, kAnyWindow, "app"),
    row("open_path", {{"path", K::Text}}, A::Null, "", kPool, kAnyWindow, "app"),
    row("quit_app", {}, A::Null, "", kCaller, kAnyWindow, "app"),
    row("relax_data_acl", {}, A::Text, "", on(L::DataAccess), kAnyWindow, "app"),
    row("set_widget_click_through", {{"enabled", K::Boolean}}, A::Null, "", kCaller, kAnyWindow, "app"),
    row("set_widget_expanded", {{"expanded", K::Boolean}}, A::Null, "", kCaller, kAnyWindow, "app"),
    row("set_widget_height", {{"height", K::Number}}, A::Null, "", kCaller, kAnyWindow, "app"),
    row("set_widget_mini", {{"mini", K::Boolean}}, A::Null, "", on(L::Config), kAnyWindow, "app"),
    row("set_widget_pinned", {{"pinned", K::Boolean}}, A::Null, "", kCaller, kAnyWindow, "app"),
    row("set_widget_visible", {{"visible", K::Boolean}}, A::Null, "", kCaller, kAnyWindow, "app"),
    row("set_window_theme", {{"theme", K::Text}}, A::Null, "", kCaller, kMainOnly, "app"),
    row("show_main", {}, A::Null, "", kCaller, kAnyWindow, "app"),
    row("update_config", {{"config", K::ConfigRecord}}, A::Record, "Config", on(L::Config), kAnyWindow, "app"),
    row("discover_projects", {}, A::RecordList, "ProjectCandidate", kPool, kAnyWindow, "agents"),
    row("export_project_conversations", {{"projectId", K::Text}}, A::Text, "", kPool, kAnyWindow, "agents"),
    row("global_search", {{"query", K::Text}, {"limit", K::Count, kOptional}}, A::RecordList, "SearchHit", kPool, kAnyWindow, "agents"),
    row("rescan_agents", {}, A::RecordList, "DetectedAgent", kPool, kAnyWindow, "agents"),
    row("scan_agent_sessions", {{"fresh", K::Boolean, kOptional}}, A::RecordList, "AgentSession", kPool, kAnyWindow, "agents"),
    row("search_project_files", {{"query", K::Text}, {"limit", K::Count, kOptional}}, A::RecordList, "ProjectFileHit", kPool, kAnyWindow, "agents"),
    row("usage_report", {{"days", K::Integer}, {"provider", K::Text}, {"model", K::Text}}, A::Record, "UsageReport", kPool, kAnyWindow, "agents"),
    row("assign_persona_pool", {{"agentId", K::Text}, {"poolId", K::Text, kOptional}}, A::RecordList, "PersonaPoolView", on(L::Personas), kAnyWindow, "inject"),
    row("assign_skill_agent", {{"id", K::Text}, {"agentId", K::Text}, {"attached", K::Boolean}}, A::Record, "SkillView", on(L::Skills), kAnyWindow, "inject"),
    row("attach_persona", {{"source", K::Text}}, A::RecordList, "PersonaFileEntry", on(L::Personas), kAnyWindow, "inject"),
    row("attach_pool_persona", {{"poolId", K::Text}, {"source", K::Text}}, A::RecordList, "PersonaFileEntry", on(L::Personas), kAnyWindow, "inject"),
    row("attach_skill_file", {{"id", K::Text}, {"path", K::Text}}, A::Record, "SkillView", on(L::Skills), kAnyWindow, "inject"),
    row("create_persona_pool", {{"name", K::Text}}, A::Record, "PersonaPoolView", on(L::Personas), kAnyWindow, "inject"),
    row("delete_persona", {{"name", K::Text}}, A::Null, "", on(L::Personas), kAnyWindow, "inject"),
    row("delete_persona_pool", {{"poolId", K::Text}}, A::Null, "", on(L::Personas), kAnyWindow, "inject"),
    row("delete_pool_persona", {{"poolId", K::Text}, {"name", K::Text}}, A::Null, "", on(L::Personas), kAnyWindow, "inject"),
    row("delete_skill", {{"id", K::Text}}, A::Null, "", on(L::Skills), kAnyWindow, "inject"),
    row("get_contract_template", {{"projectName", K::Text, kOptional}}, A::Text, "", kCaller, kAnyWindow, "inject"),
    row("get_task_persona", {{"todoId", K::Text}}, A::Record, "TaskPersona", kCaller, kAnyWindow, "inject"),
    row("inject_contract", {{"projectId", K::Text}, {"agentIds", K::TextList}, {"force", K::Boolean}}, A::RecordList, "InjectionRecord", on(L::Project, "projectId"), kAnyWindow, "inject"),
    row("list_persona_pools", {}, A::RecordList, "PersonaPoolView", kPool, kAnyWindow, "inject"),
    row("list_personas", {}, A::RecordList, "PersonaFileEntry", kPool, kAnyWindow, "inject"),
    row("list_skills", {}, A::RecordList, "SkillView", kPool, kAnyWindow, "inject"),
    row("read_persona", {{"name", K::Text}}, A::Text, "", kCaller, kAnyWindow, "inject"),
    row("read_pool_persona", {{"poolId", K::Text}, {"name", K::Text}}, A::Text, "", kCaller, kAnyWindow, "inject"),
    row("read_skill", {{"id", K::Text}}, A::Record, "SkillView", kPool, kAnyWindow, "inject"),
    row("remove_all_contracts", {{"projectId", K::Text}}, A::Count, "", on(L::Project, "projectId"), kAnyWindow, "inject"),
    row("remove_contract", {{"projectId", K::Text}, {"agentId", K::Text}}, A::RecordList, "InjectionRecord", on(L::Project, "projectId"), kAnyWindow, "inject"),
    row("remove_skill_file", {{"id", K::Text}, {"name", K::Text}}, A::Record, "SkillView", on(L::Skills), kAnyWindow, "inject"),
    row("rename_persona_pool", {{"poolId", K::Text}, {"name", K::Text}}, A::Record, "PersonaPoolView", on(L::Personas), kAnyWindow, "inject"),
    row("save_persona", {{"name", K::Text}, {"content", K::Text}}, A::RecordList, "PersonaFileEntry", on(L::Personas), kAnyWindow, "inject"),
    row("save_pool_persona", {{"poolId", K::Text}, {"name", K::Text}, {"content", K::Text}, {"base", K::Text, kOptional}}, A::RecordList, "PersonaFileEntry", on(L::Personas), kAnyWindow, "inject"),
    row("save_skill", {{"skill", K::SkillViewRecord}}, A::Record, "SkillView", on(L::Skills), kAnyWindow, "inject"),
    row("save_task_persona", {{"todoId", K::Text}, {"persona", K::TaskPersonaRecord}}, A::Record, "TaskPersona", on(L::Todos), kAnyWindow, "inject"),
    row("sync_persona_projects", {}, A::Count, "", on(L::Personas), kAnyWindow, "inject"),
    row("get_commits", {{"projectId", K::Text}, {"limit", K::Count}}, A::RecordList, "CommitInfo", kPool, kAnyWindow, "git"),
    row("get_guard_state", {{"projectId", K::Text}}, A::Record, "GuardState", kPool, kAnyWindow, "git"),
    row("github_check_update", {}, A::Text, "", kTask, kAnyWindow, "git"),
    row("github_config", {}, A::Record, "GithubStatus", kPool, kAnyWindow, "git"),
    row("github_inspect_sync_repo", {{"repo", K::Text}}, A::Record, "GithubRepoCheck", kTask, kAnyWindow, "git"),
    row("github_pull", {}, A::Count, "", kTask, kAnyWindow, "git"),
    row("github_repo", {{"projectId", K::Text}}, A::Record, "GithubRepoView", kTask, kAnyWindow, "git"),
    row("github_save", {{"token", K::Text, kOptional}, {"syncRepo", K::Text, kOptional}}, A::Record, "GithubStatus", on(L::Github), kAnyWindow, "git"),
    row("github_sync", {}, A::Text, "", kTask, kAnyWindow, "git"),
    row("github_test", {}, A::Text, "", kTask, kAnyWindow, "git"),
    row("github_use_gh", {}, A::Record, "GithubStatus", on(L::Github), kAnyWindow, "git"),
    row("import_git_history", {{"projectId", K::Text}, {"limit", K::Count, kOptional}}, A::Count, "", kPool, kMainOnly, "git"),
    row("install_claude_guard", {}, A::Record, "ClaudeGuardResult", on(L::AgentGuard), kAnyWindow, "git"),
    row("install_guard", {{"projectId", K::Text}}, A::Record, "GuardState", on(L::Project, "projectId"), kMainOnly, "git"),
    row("push_project", {{"projectId", K::Text}}, A::Record, "PushResult", kPool, kMainOnly, "git"),
    row("run_secret_scan", {{"projectId", K::Text}}, A::Record, "SecretScanReport", kPool, kMainOnly, "git"),
    row("uninstall_guard", {{"projectId", K::Text}}, A::Record, "GuardState", on(L::Project, "projectId"), kMainOnly, "git"),
    row("add_entry_attachments", {{"entryId", K::Text}, {"paths", K::TextList}}, A::RecordList, "Attachment", on(L::Ledger), kAnyWindow, "work"),
    row("append_note", {{"projectId", K::Text}, {"kind", K::Text}, {"content", K::Text}, {"attachments", K::AttachmentList, kOptional}}, A::Record, "LedgerEntry", on(L::Ledger), kAnyWindow, "work"),
    row("cleanup_todos", {{"status", K::Text}}, A::Count, "", on(L::Todos), kAnyWindow, "work"),
    row("decide_proposal", {{"proposalId", K::Text}, {"action", K::Text}, {"message", K::Text, kOptional}}, A::Record, "CommitOutcome", on(L::Proposal, "proposalId"), kMainOnly, "work"),
    row("delete_entry", {{"entryId", K::Text}}, A::RecordOrNull, "LedgerEntry", on(L::Ledger), kAnyWindow, "work"),
    row("delete_todo", {{"id", K::Text}}, A::RecordOrNull, "LedgerEntry", on(L::Todos), kAnyWindow, "work"),
    row("edit_todo_content", {{"id", K::Text}, {"content", K::Text}}, A::Null, "", on(L::Todos), kAnyWindow, "work"),
    row("entry_attachments", {{"entryId", K::Text}}, A::RecordList, "Attachment", kPool, kAnyWindow, "work"),
    row("import_attachment_data", {{"name", K::Text}, {"mime", K::Text, kOptional}, {"data", K::Text}}, A::Record, "Attachment", kPool, kAnyWindow, "work"),
    row("import_attachments", {{"paths", K::TextList}}, A::RecordList, "Attachment", kPool, kAnyWindow, "work"),
    row("preview_todo_agent", {{"todoId", K::Text}}, A::Text, "", kPool, kAnyWindow, "work"),
    row("reject_superseded_proposals", {}, A::Count, "", on(L::Proposals), kMainOnly, "work"),
    row("restore_entry", {{"entry", K::LedgerEntryRecord}}, A::Null, "", on(L::Ledger), kAnyWindow, "work"),
    row("retry_failed_todos", {{"maxAttempts", K::SmallCount, kOptional}}, A::Count, "", on(L::Todos), kAnyWindow, "work"),
    row("retry_todo", {{"todoId", K::Text}}, A::Text, "", on(L::Todo, "todoId"), kAnyWindow, "work"),
    row("run_todo", {{"todoId", K::Text}, {"agentId", K::Text, kOptional}}, A::Text, "", on(L::Todo, "todoId"), kMainOnly, "work"),
    row("send_proposal_to_agent", {{"proposalId", K::Text}, {"requirement", K::Text, kOptional}}, A::Record, "CommitOutcome", on(L::Proposal, "proposalId"), kMainOnly, "work"),
    row("set_note_status", {{"id", K::Text}, {"done", K::Boolean}}, A::Null, "", on(L::Ledger), kAnyWindow, "work"),
    row("set_todo_dependencies", {{"todoId", K::Text}, {"dependsOn", K::TextList}}, A::Record, "Todo", on(L::Todos), kAnyWindow, "work"),
    row("stop_todo", {{"todoId", K::Text}}, A::Text, "", on(L::Todos), kAnyWindow, "work"),
    row("update_entry_attachments", {{"entryId", K::Text}, {"keep", K::TextList}, {"add", K::TextList}}, A::RecordList, "Attachment", on(L::Ledger), kAnyWindow, "work"),
    row("update_note", {{"entryId", K::Text}, {"content", K::Text}}, A::Null, "", on(L::Ledger), kAnyWindow, "work"),
    row("update_todo", {{"id", K::Text}, {"status", K::Text}, {"content", K::Text, kOptional}}, A::Null, "", on(L::Todos), kAnyWindow, "work"),
    row("get_session_messages", {{"agentId", K::Text}, {"sessionId", K::Text}, {"source", K::Text}, {"limit", K::Count, kOptional}}, A::RecordList, "SessionMessage", kPool, kAnyWindow, "chat"),
    row("get_session_models", {{"agentId", K::Text}, {"sessionId", K::Text}, {"cwd", K::Text}}, A::Record, "SessionModelOptions", kPool, kAnyWindow, "chat"),
    row("send_session_message", {{"agentId", K::Text}, {"sessionId", K::Text}, {"cwd", K::Text}, {"text", K::Text}, {"readOnly", K::Boolean, kOptional}, {"attachments", K::TextList, kOptional}}, A::Text, "", kPool, kAnyWindow, "chat"),
    row("set_session_model", {{"agentId", K::Text}, {"sessionId", K::Text}, {"cwd", K::Text}, {"model", K::Text}}, A::Record, "SessionModelOptions", kPool, kAnyWindow, "chat"),
    row("stop_session_chat", {{"runId", K::Text}}, A::Null, "", kPool, kAnyWindow, "chat"),
    row("gateway_hijack_disable", {}, A::Record, "HijackStatus", on(L::Gateway), kMainOnly, "gateway"),
    row("gateway_hijack_enable", {{"port", K::Port, kOptional}}, A::Record, "HijackStatus", on(L::Gateway), kMainOnly, "gateway"),
    row("gateway_hijack_status", {}, A::Record, "HijackStatus", kCaller, kAnyWindow, "gateway"),
    row("gateway_restart", {}, A::Record, "GatewayStatus", on(L::Gateway), kAnyWindow, "gateway"),
    row("gateway_status", {}, A::Record, "GatewayStatus", kCaller, kAnyWindow, "gateway"),
    row("companion_devices", {}, A::RecordList, "Device", kPool, kMainOnly, "companion"),
    row("companion_pair_device", {{"name", K::Text, kOptional}, {"scopes", K::TextList, kOptional}, {"mode", K::Text, kOptional}}, A::Record, "PairingInfo", kPool, kMainOnly, "companion"),
    row("companion_restart", {}, A::Record, "CompanionStatus", on(L::Companion), kMainOnly, "companion"),
    row("companion_revoke_device", {{"id", K::Text}}, A::Null, "", kPool, kMainOnly, "companion"),
    row("companion_rotate_device", {{"id", K::Text}, {"mode", K::Text, kOptional}}, A::Record, "PairingInfo", kPool, kMainOnly, "companion"),
    row("companion_status", {}, A::Record, "CompanionStatus", kCaller, kAnyWindow, "companion"),
    row("official_relay_available", {}, A::Boolean, "", kCaller, kAnyWindow, "companion"),
    row("official_relay_disable", {}, A::Record, "RelayStatus", kPool, kMainOnly, "companion"),
    row("official_relay_enable", {}, A::Record, "RelayStatus", kPool, kMainOnly, "companion"),
    row("open_companion_firewall", {}, A::Text, "", on(L::Firewall), kMainOnly, "companion"),
    row("relay_restart", {}, A::Record, "RelayStatus", on(L::SshRelay), kMainOnly, "companion"),
    row("relay_status", {}, A::Record, "RelayStatus", kCaller, kAnyWindow, "companion"),
    row("remote_relay_restart", {}, A::Record, "RemoteRelayStatus", on(L::RemoteRelay), kAnyWindow, "companion"),
    row("remote_relay_status", {}, A::Record, "RemoteRelayStatus", kCaller, kAnyWindow, "companion"),
    row("assistant_chat", {{"messages", K::AssistantMessageList}}, A::Text, "", kPool, kAnyWindow, "assistant"),
    row("assistant_dispatch_todo", {{"todoId", K::Text}}, A::Text, "", kPool, kMainOnly, "assistant"),
    row("assistant_manage", {{"messages", K::AssistantMessageList}, {"mode", K::Text, kOptional}}, A::Record, "ManageResult", kPool, kMainOnly, "assistant"),
    row("assistant_set_key", {{"key", K::Text, kOptional}}, A::Record, "AssistantStatus", on(L::Assistant), kAnyWindow, "assistant"),
    row("assistant_status", {}, A::Record, "AssistantStatus", kPool, kAnyWindow, "assistant"),
    row("list_assistant_tasks", {}, A::RecordList, "AssistantTask", kCaller, kAnyWindow, "assistant"),
    row("suggest_commit_message", {{"projectId", K::Text}}, A::Text, "", kPool, kAnyWindow, "assistant"),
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

std::string_view lane_name(Lane lane) {
  switch (lane) {
    case Lane::None:
      return "";
    case Lane::Ledger:
      return "ledger";
    case Lane::Todos:
      return "todos";
    case Lane::Projects:
      return "projects";
    case Lane::Config:
      return "config";
    case Lane::Permissions:
      return "permissions";
    case Lane::Project:
      return "project";
    case Lane::Todo:
      return "todo";
    case Lane::Proposal:
      return "proposal";
    case Lane::Proposals:
      return "proposals";
    case Lane::Personas:
      return "personas";
    case Lane::Skills:
      return "skills";
    case Lane::Backups:
      return "backups";
    case Lane::Autostart:
      return "autostart";
    case Lane::DataAccess:
      return "data-access";
    case Lane::Logs:
      return "logs";
    case Lane::Github:
      return "github";
    case Lane::Gateway:
      return "gateway";
    case Lane::AgentGuard:
      return "agent-guard";
    case Lane::Companion:
      return "companion";
    case Lane::SshRelay:
      return "ssh-relay";
    case Lane::RemoteRelay:
      return "remote-relay";
    case Lane::Firewall:
      return "firewall";
    case Lane::Assistant:
      return "assistant";
    case Lane::Cleanup:
      return "cleanup";
  }
  return "?";
}

std::string_view arg_record(ArgKind kind) {
  switch (kind) {
    case ArgKind::ConfigRecord:
      return "Config";
    case ArgKind::LedgerEntryRecord:
      return "LedgerEntry";
    case ArgKind::SkillViewRecord:
      return "SkillView";
    case ArgKind::TaskPersonaRecord:
      return "TaskPersona";
    case ArgKind::AssistantMessageList:
      return "AssistantMessage";
    case ArgKind::AttachmentList:
      return "Attachment";
    default:
      return "";
  }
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
    case ArgKind::LedgerEntryRecord:
    case ArgKind::SkillViewRecord:
    case ArgKind::TaskPersonaRecord:
      return arg_record(kind);
    case ArgKind::AssistantMessageList:
      return "AssistantMessage list";
    case ArgKind::AttachmentList:
      return "Attachment list";
  }
  return "?";
}

}  // namespace palimar::app
