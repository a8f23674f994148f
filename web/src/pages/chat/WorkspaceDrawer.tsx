// "Agent 工作台": the sessions of the agents that can be continued here, in one list, with
// the chat panel of the chosen one beside it. New sessions start as drafts of a project
// and become real once their first reply names them.
import { PanelLeftClose, PanelLeftOpen } from "lucide-react";
import { useCallback, useMemo, useState } from "react";
import { api } from "../../api/native";
import type { AgentSession, Snapshot } from "../../api/types";
import type { Notify } from "../../components/ToastStack";
import { copyText } from "../../lib/copy";
import { recentChatProjectTime, touchRecentChatProject } from "../../lib/recent";
import { useAction } from "../../lib/useAsync";
import { SessionChatPanel } from "./SessionChatPanel";
import {
  agentLabel,
  displayTitle,
  entryAge,
  handOverTarget,
  handOverText,
  isUnread,
  readAliases,
  readCollapsed,
  readHidden,
  storeAliases,
  storeCollapsed,
  storeHidden,
  visibleSessions,
} from "./workspaceState";
import { useWorkspaceSessions, type FocusSession } from "./useWorkspaceSessions";
import { NewSessionForm, WorkspaceEntry, type SessionForm } from "./WorkspaceEntry";

export type { FocusSession } from "./useWorkspaceSessions";

export interface WorkspaceDrawerProps {
  open: boolean;
  snapshot: Snapshot;
  notify: (tone: "info" | "error", text: string) => void;
  onClose: () => void;
  focusSession?: FocusSession | null;
}

export function WorkspaceDrawer({ open, snapshot, notify, onClose, focusSession }: WorkspaceDrawerProps) {
  const [search, setSearch] = useState("");
  const [form, setForm] = useState<SessionForm | null>(null);
  const [aliases, setAliases] = useState(readAliases);
  const [hidden, setHidden] = useState(readHidden);
  const [collapsed, setCollapsed] = useState(readCollapsed);
  const projects = useMemo(
    () => [...(snapshot.projects ?? [])].sort((a, b) => recentChatProjectTime(b) - recentChatProjectTime(a)),
    [snapshot.projects],
  );
  const runs = snapshot.chatRuns ?? [];

  // The drawer's toasts are info or error; useAction is given no success text, so it only reports failures.
  const toastError = useCallback<Notify>((_tone, text) => notify("error", text), [notify]);
  const { sessions, setSessions, active, setActive, select, seen, loading, load } = useWorkspaceSessions(open, focusSession, toastError);
  const { run: openPath } = useAction((path: string) => api.openPath(path), toastError);
  // Wrapped, so that a failed read (undefined) is told apart from an empty answer.
  const { run: readHandOver } = useAction(async (s: AgentSession) => ({ list: await api.getSessionMessages(s.agentId, s.id, s.source, 12) }), toastError);


  if (!open) return null;
  const shown = visibleSessions(sessions, search, aliases, hidden);

  const openForm = (agent: string, path?: string) => setForm({ path: path ?? projects[0]?.path ?? "", agent });

  const create = () => {
    if (!form) return;
    const project = projects.find((p) => p.path === form.path);
    if (!project) {
      notify("error", "先选择一个项目");
      return;
    }
    const draft: AgentSession = {
      id: `draft-${Date.now()}`,
      agentId: form.agent,
      agent: agentLabel(form.agent),
      title: `新会话 · ${project.name}`,
      project: project.name,
      cwd: project.path,
      updatedAt: new Date().toISOString(),
      messageCount: 0,
      source: "",
      tokens: 0,
    };
    touchRecentChatProject(project.path);
    setSessions((s) => [draft, ...s]);
    select(draft);
    setForm(null);
  };

  const rename = (id: string, text: string) => {
    const next = { ...aliases };
    if (text) next[id] = text;
    else delete next[id];
    setAliases(next);
    storeAliases(next);
  };

  const hide = (s: AgentSession) => {
    const next = hidden.includes(s.id) ? hidden : [...hidden, s.id];
    setHidden(next);
    storeHidden(next);
    if (active?.id === s.id && active.agentId === s.agentId) setActive(null);
  };

  const openFolder = (s: AgentSession) => {
    if (!s.cwd) {
      notify("error", "这个会话没有记录工作目录");
      return;
    }
    void openPath(s.cwd);
  };

  const handOver = async (s: AgentSession) => {
    const target = handOverTarget(s.agentId);
    let messages: { role: string; text: string }[] = [];
    if (s.source) {
      const read = await readHandOver(s);
      if (!read) return;
      const list = read.list;
      messages = Array.isArray(list) ? (list as { role: string; text: string }[]) : [];
    }
    const copied = await copyText(handOverText(s.agent, messages));
    openForm(target, projects.find((p) => p.name === s.project)?.path ?? s.cwd);
    if (copied) notify("info", `已复制 ${agentLabel(target)} 的交接上下文，创建后粘贴发送即可`);
    else notify("error", "已准备交接内容，但复制失败，请手动复制");
  };

  const toggleRail = () => {
    setCollapsed((c) => {
      storeCollapsed(!c);
      return !c;
    });
  };

  return (
    <div className={`workspace-drawer${collapsed ? " rail-collapsed" : ""}`} role="dialog" aria-label="Agent 工作台">
      <aside className="workspace-rail">
        <div className="workspace-head">
          <button
            type="button"
            className="btn sm icon"
            aria-label={collapsed ? "展开任务栏" : "收起任务栏，让对话更宽"}
            data-tip={collapsed ? "展开任务栏" : "收起任务栏，让对话更宽"}
            onClick={toggleRail}
          >
            {collapsed ? <PanelLeftOpen size={14} /> : <PanelLeftClose size={14} />}
          </button>
          {!collapsed && (
            <>
              <strong>Agent 工作台</strong>
              <button type="button" className={`btn sm${loading ? " spinning" : ""}`} disabled={loading} onClick={() => void load(false)}>
                刷新
              </button>
              <button type="button" className="btn sm" onClick={() => openForm("claude-code")}>
                新建会话
              </button>
              <button type="button" className="btn sm" onClick={onClose}>
                关闭工作台
              </button>
            </>
          )}
        </div>
        {!collapsed && (
          <>
            <input className="workspace-search" placeholder="搜索会话、项目或 Agent" value={search} onChange={(e) => setSearch(e.target.value)} />
            {form && <NewSessionForm form={form} projects={projects} onChange={setForm} onCancel={() => setForm(null)} onCreate={create} />}
            <ul className="workspace-list">
              {shown.map((s) => (
                <WorkspaceEntry
                  key={`${s.agentId}|${s.id}`}
                  session={s}
                  title={displayTitle(s, aliases)}
                  active={active?.id === s.id && active.agentId === s.agentId}
                  unread={isUnread(s, seen)}
                  age={entryAge(s.updatedAt)}
                  actions={{ onSelect: () => select(s), onRename: (text) => rename(s.id, text), onHide: () => hide(s), onOpenFolder: () => openFolder(s), onHandOver: () => void handOver(s) }}
                />
              ))}
            </ul>
            {shown.length === 0 && !loading && <div className="chat-empty">还没有会话。点右上角新建，或先在项目里跑一次 Agent。</div>}
          </>
        )}
      </aside>
      <div className="workspace-main">
        {active ? (
          <SessionChatPanel
            inline
            session={active}
            runs={runs}
            notify={notify}
            onClose={() => {
              setActive(null);
              void load(true);
            }}
            onDone={(id) => void load(true, { agentId: active.agentId, id, wasNew: active.id === "" || active.id.startsWith("draft-") })}
          />
        ) : (
          <div className="chat-empty">
            <p>从左侧选一个会话继续，或新建一个任务。</p>
            <p>工作台会把所有 CLI 的会话放在一起：Claude Code、Codex、OpenCode、Copilot。</p>
          </div>
        )}
      </div>
    </div>
  );
}
