import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { errorText, setTransport, type Transport } from "./bridge";
import { api } from "./native";

// The contract with the native command table: method, command, argument keys in order.
const table: [string, string, string[]][] = [
  ["snapshot", "get_snapshot", []],
  ["addProject", "add_project", ["path"]],
  ["discoverProjects", "discover_projects", []],
  ["searchProjectFiles", "search_project_files", ["query", "limit"]],
  ["removeContract", "remove_contract", ["projectId", "agentId"]],
  ["removeAllContracts", "remove_all_contracts", ["projectId"]],
  ["contractTemplate", "get_contract_template", ["projectName"]],
  ["getBrief", "get_project_brief", ["projectId"]],
  ["saveBrief", "save_project_brief", ["projectId", "content"]],
  ["appendBrief", "append_project_brief", ["projectId", "content"]],
  ["pushProject", "push_project", ["projectId"]],
  ["setWidgetVisible", "set_widget_visible", ["visible"]],
  ["setWidgetPinned", "set_widget_pinned", ["pinned"]],
  ["setWidgetMini", "set_widget_mini", ["mini"]],
  ["setWidgetClickThrough", "set_widget_click_through", ["enabled"]],
  ["setWidgetExpanded", "set_widget_expanded", ["expanded"]],
  ["setWidgetHeight", "set_widget_height", ["height"]],
  ["showMain", "show_main", []],
  ["removeProject", "remove_project", ["id"]],
  ["trashProject", "trash_project", ["id", "deleteFiles"]],
  ["exportProjectConversations", "export_project_conversations", ["projectId"]],
  ["injectContract", "inject_contract", ["projectId", "agentIds", "force"]],
  ["appendNote", "append_note", ["projectId", "kind", "content", "attachments"]],
  ["setNoteStatus", "set_note_status", ["id", "done"]],
  ["importAttachments", "import_attachments", ["paths"]],
  ["importAttachmentData", "import_attachment_data", ["name", "mime", "data"]],
  ["dropPaths", "drop_paths", ["paths"]],
  ["updateTodo", "update_todo", ["id", "status", "content"]],
  ["setProjectExecutor", "set_project_executor", ["projectId", "agentId"]],
  ["updateProjectLabel", "update_project_label", ["projectId", "alias", "note"]],
  ["deleteEntry", "delete_entry", ["entryId"]],
  ["restoreEntry", "restore_entry", ["entry"]],
  ["updateNote", "update_note", ["entryId", "content"]],
  ["entryAttachments", "entry_attachments", ["entryId"]],
  ["updateEntryAttachments", "update_entry_attachments", ["entryId", "keep", "add"]],
  ["editTodoContent", "edit_todo_content", ["id", "content"]],
  ["deleteTodo", "delete_todo", ["id"]],
  ["cleanupTodos", "cleanup_todos", ["status"]],
  ["runTodo", "run_todo", ["todoId", "agentId"]],
  ["stopTodo", "stop_todo", ["todoId"]],
  ["setTodoDependencies", "set_todo_dependencies", ["todoId", "dependsOn"]],
  ["retryTodo", "retry_todo", ["todoId"]],
  ["retryFailedTodos", "retry_failed_todos", ["maxAttempts"]],
  ["getPermissions", "get_permissions", []],
  ["setPermission", "set_permission", ["capability", "allowed"]],
  ["listHistory", "list_history", ["limit"]],
  ["restoreHistory", "restore_history", ["name"]],
  ["gatewayStatus", "gateway_status", []],
  ["gatewayRestart", "gateway_restart", []],
  ["gatewayHijackStatus", "gateway_hijack_status", []],
  ["gatewayHijackEnable", "gateway_hijack_enable", ["port"]],
  ["gatewayHijackDisable", "gateway_hijack_disable", []],
  ["openCompanionFirewall", "open_companion_firewall", []],
  ["companionStatus", "companion_status", []],
  ["companionRestart", "companion_restart", []],
  ["companionDevices", "companion_devices", []],
  ["companionPairDevice", "companion_pair_device", ["name", "scopes", "mode"]],
  ["companionRevokeDevice", "companion_revoke_device", ["id"]],
  ["companionRotateDevice", "companion_rotate_device", ["id", "mode"]],
  ["relayStatus", "relay_status", []],
  ["remoteRelayStatus", "remote_relay_status", []],
  ["remoteRelayRestart", "remote_relay_restart", []],
  ["relayRestart", "relay_restart", []],
  ["officialRelayAvailable", "official_relay_available", []],
  ["officialRelayEnable", "official_relay_enable", []],
  ["officialRelayDisable", "official_relay_disable", []],
  ["autostartStatus", "autostart_status", []],
  ["autostartSet", "autostart_set", ["enabled"]],
  ["assistantDispatchTodo", "assistant_dispatch_todo", ["todoId"]],
  ["scanSessions", "scan_agent_sessions", ["fresh"]],
  ["globalSearch", "global_search", ["query", "limit"]],
  ["getSessionMessages", "get_session_messages", ["agentId", "sessionId", "source", "limit"]],
  ["stopSessionChat", "stop_session_chat", ["runId"]],
  ["cleanupDevArtifacts", "cleanup_dev_artifacts", []],
  ["rescanAgents", "rescan_agents", []],
  ["setContainerPolicy", "set_container_policy", ["projectId", "allow"]],
  ["uninstallGuard", "uninstall_guard", ["projectId"]],
  ["aclStatus", "acl_status", []],
  ["hardenDataAcl", "harden_data_acl", []],
  ["relaxDataAcl", "relax_data_acl", []],
  ["usageReport", "usage_report", ["days", "provider", "model"]],
  ["assistantStatus", "assistant_status", []],
  ["assistantSetKey", "assistant_set_key", ["key"]],
  ["assistantChat", "assistant_chat", ["messages"]],
  ["assistantManage", "assistant_manage", ["messages", "mode"]],
  ["listAssistantTasks", "list_assistant_tasks", []],
  ["listSkills", "list_skills", []],
  ["readSkill", "read_skill", ["id"]],
  ["saveSkill", "save_skill", ["skill"]],
  ["deleteSkill", "delete_skill", ["id"]],
  ["assignSkillAgent", "assign_skill_agent", ["id", "agentId", "attached"]],
  ["attachSkillFile", "attach_skill_file", ["id", "path"]],
  ["removeSkillFile", "remove_skill_file", ["id", "name"]],
  ["getTaskPersona", "get_task_persona", ["todoId"]],
  ["saveTaskPersona", "save_task_persona", ["todoId", "persona"]],
  ["suggestCommitMessage", "suggest_commit_message", ["projectId"]],
  ["importGitHistory", "import_git_history", ["projectId", "limit"]],
  ["cleanupBackups", "cleanup_backups", ["keep"]],
  ["updateConfig", "update_config", ["config"]],
  ["appInfo", "get_app_info", []],
  ["setWindowTheme", "set_window_theme", ["theme"]],
  ["listPersonas", "list_personas", []],
  ["readPersona", "read_persona", ["name"]],
  ["savePersona", "save_persona", ["name", "content"]],
  ["deletePersona", "delete_persona", ["name"]],
  ["attachPersona", "attach_persona", ["source"]],
  ["listPersonaPools", "list_persona_pools", []],
  ["createPersonaPool", "create_persona_pool", ["name"]],
  ["renamePersonaPool", "rename_persona_pool", ["poolId", "name"]],
  ["deletePersonaPool", "delete_persona_pool", ["poolId"]],
  ["assignPersonaPool", "assign_persona_pool", ["agentId", "poolId"]],
  ["syncPersonaProjects", "sync_persona_projects", []],
  ["readPoolPersona", "read_pool_persona", ["poolId", "name"]],
  ["savePoolPersona", "save_pool_persona", ["poolId", "name", "content", "base"]],
  ["deletePoolPersona", "delete_pool_persona", ["poolId", "name"]],
  ["attachPoolPersona", "attach_pool_persona", ["poolId", "source"]],
  ["githubConfig", "github_config", []],
  ["githubSave", "github_save", ["token", "syncRepo"]],
  ["githubUseGh", "github_use_gh", []],
  ["githubTest", "github_test", []],
  ["githubInspectSyncRepo", "github_inspect_sync_repo", ["repo"]],
  ["githubRepo", "github_repo", ["projectId"]],
  ["githubSync", "github_sync", []],
  ["githubPull", "github_pull", []],
  ["githubCheckUpdate", "github_check_update", []],
  ["checkAppUpdate", "check_app_update", []],
  ["installAppUpdate", "install_app_update", ["url", "sha256"]],
  ["quitApp", "quit_app", []],
  ["exportDiagnostics", "export_diagnostics", []],
  ["logsDir", "logs_dir_path", []],
  ["logFrontendError", "log_frontend_error", ["message", "stack"]],
  ["decideProposal", "decide_proposal", ["proposalId", "action", "message"]],
  ["rejectSupersededProposals", "reject_superseded_proposals", []],
  ["sendProposalToAgent", "send_proposal_to_agent", ["proposalId", "requirement"]],
  ["scan", "run_secret_scan", ["projectId"]],
  ["installGuard", "install_guard", ["projectId"]],
  ["installClaudeGuard", "install_claude_guard", []],
  ["commits", "get_commits", ["projectId", "limit"]],
  ["openPath", "open_path", ["path"]],
  ["openFile", "open_file", ["path"]],
];
const objectMethods: [string, string][] = [["sendSessionMessage", "send_session_message"], ["getSessionModels", "get_session_models"], ["setSessionModel", "set_session_model"]];

let calls: { command: string; args: Record<string, unknown> }[] = [];
beforeEach(() => {
  calls = [];
  const fake: Transport = {
    kind: "injected",
    invoke: async (command, args) => {
      calls.push({ command, args });
      return null;
    },
    listen: async () => () => {},
    emit: async () => {},
    localFileUrl: (p) => p,
  };
  setTransport(fake);
});
afterEach(() => setTransport(null));

type AnyFn = (...args: unknown[]) => Promise<unknown>;
const method = (name: string) => (api as unknown as Record<string, AnyFn>)[name];

describe("NativeApi", () => {
  it("has one method per command plus the opener", () => {
    expect(Object.keys(api)).toHaveLength(table.length + objectMethods.length + 1);
  });

  it.each(table)("%s sends %s with exactly its keys", async (name, command, keys) => {
    await method(name)(...keys.map((k) => "v:" + k));
    expect(calls).toHaveLength(1);
    expect(calls[0].command).toBe(command);
    expect(Object.keys(calls[0].args)).toEqual(keys);
    for (const k of keys) expect(calls[0].args[k]).toBe("v:" + k);
  });

  it.each(objectMethods)("%s passes the caller's object to %s unchanged", async (name, command) => {
    const args = { agentId: "codex", sessionId: "s1", cwd: "/w", text: "hi" };
    await method(name)(args);
    expect(calls[0]).toEqual({ command, args });
  });

  it("fills defaults and leaves out absent keys", async () => {
    await api.companionPairDevice();
    await api.companionRotateDevice("d1");
    await api.updateTodo("t1", "done");
    await api.searchProjectFiles("abc");
    await api.searchProjectFiles("abc", 60);
    await api.scanSessions();
    await api.setProjectExecutor("p1", null);
    await api.assistantSetKey(null);
    await api.snapshot();
    await api.openUrl("https://example.org");
    expect(calls).toEqual([
      { command: "companion_pair_device", args: { name: null, scopes: null, mode: null } },
      { command: "companion_rotate_device", args: { id: "d1", mode: null } },
      { command: "update_todo", args: { id: "t1", status: "done" } },
      { command: "search_project_files", args: { query: "abc", limit: 80 } },
      { command: "search_project_files", args: { query: "abc", limit: 60 } },
      { command: "scan_agent_sessions", args: { fresh: false } },
      { command: "set_project_executor", args: { projectId: "p1", agentId: null } },
      { command: "assistant_set_key", args: { key: null } },
      { command: "get_snapshot", args: {} },
      { command: "plugin:opener|open_url", args: { url: "https://example.org" } },
    ]);
  });
});

describe("errorText", () => {
  it.each([
    ["a native sentence", "项目不存在", "项目不存在"],
    ["an error object", new Error("boom"), "boom"],
    ["a plain object", { code: 7 }, '{"code":7}'],
    ["undefined", undefined, "未知错误"],
  ])("of %s", (_label, value, text) => {
    expect(errorText(value)).toBe(text);
  });

  it("of an object that contains itself", () => {
    const loop: Record<string, unknown> = {};
    loop.self = loop;
    expect(errorText(loop)).toBe("未知错误");
  });
});
