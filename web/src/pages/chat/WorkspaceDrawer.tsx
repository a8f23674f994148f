// "Agent 工作台": the sessions of the agents that can be continued here, in one list, with
// the chat panel of the chosen one beside it. New sessions start as drafts of a project
// and become real once their first reply names them.
import { useCallback, useEffect, useMemo, useState } from "react";
import { errorText } from "../../api/bridge";
import { api } from "../../api/native";
import type { AgentSession, ChatRun, Snapshot } from "../../api/types";
import { AgentAvatar } from "../../components/AgentAvatar";
import { recentChatProjectTime, touchRecentChatProject } from "../../lib/recent";
import { CHAT_AGENTS, chatTitle } from "./chatStream";
import { SessionChatPanel } from "./SessionChatPanel";

export const CHAT_AGENT_LABELS: [string, string][] = [
  ["claude-code", "Claude Code"],
  ["codex", "Codex"],
  ["opencode", "OpenCode"],
  ["copilot-cli", "GitHub Copilot"],
];

export interface WorkspaceDrawerProps {
  open: boolean;
  snapshot: Snapshot;
  notify: (tone: "info" | "error", text: string) => void;
  onClose: () => void;
}

export function visibleSessions(list: AgentSession[], search: string): AgentSession[] {
  const q = search.trim().toLowerCase();
  return list
    .filter((s) => CHAT_AGENTS.has(s.agentId) && (s.id.startsWith("draft-") || s.messageCount > 0 || s.source))
    .filter((s) => !q || `${chatTitle(s.title)} ${s.project} ${s.agent}`.toLowerCase().includes(q))
    .sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0));
}

export function WorkspaceDrawer({ open, snapshot, notify, onClose }: WorkspaceDrawerProps) {
  const [sessions, setSessions] = useState<AgentSession[]>([]);
  const [loading, setLoading] = useState(false);
  const [active, setActive] = useState<AgentSession | null>(null);
  const [search, setSearch] = useState("");
  const [form, setForm] = useState<{ path: string; agent: string } | null>(null);
  const projects = useMemo(
    () => [...(snapshot.projects ?? [])].sort((a, b) => recentChatProjectTime(b) - recentChatProjectTime(a)),
    [snapshot.projects],
  );
  const runs = (snapshot.chatRuns as ChatRun[] | undefined) ?? [];

  const load = useCallback(
    async (fresh: boolean, select?: { agentId: string; id: string }) => {
      setLoading(true);
      try {
        const list = (await api.scanSessions(fresh)).filter((s) => CHAT_AGENTS.has(s.agentId));
        setSessions((old) => [...old.filter((s) => s.id.startsWith("draft-")), ...list]);
        if (select) {
          const found = list.find((s) => s.id === select.id && s.agentId === select.agentId);
          if (found) setActive(found);
        }
      } catch (e) {
        notify("error", errorText(e));
      } finally {
        setLoading(false);
      }
    },
    [notify],
  );

  useEffect(() => {
    if (!open) return;
    // Off the effect's own pass: the load sets state as it starts.
    const t = setTimeout(() => void load(true), 0);
    return () => clearTimeout(t);
  }, [open, load]);

  if (!open) return null;
  const shown = visibleSessions(sessions, search);

  const create = () => {
    if (!form) return;
    const project = projects.find((p) => p.path === form.path);
    if (!project) {
      notify("error", "先选择一个项目");
      return;
    }
    const label = CHAT_AGENT_LABELS.find(([id]) => id === form.agent)?.[1] ?? form.agent;
    const draft: AgentSession = {
      id: `draft-${Date.now()}`,
      agentId: form.agent,
      agent: label,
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
    setActive(draft);
    setForm(null);
  };

  return (
    <div className="workspace-drawer" role="dialog" aria-label="Agent 工作台">
      <aside className="workspace-rail">
        <div className="workspace-head">
          <strong>Agent 工作台</strong>
          <button type="button" className="btn sm" disabled={loading} onClick={() => void load(false)}>
            刷新
          </button>
          <button type="button" className="btn sm" onClick={() => setForm({ path: projects[0]?.path ?? "", agent: "claude-code" })}>
            新建会话
          </button>
          <button type="button" className="btn sm" onClick={onClose}>
            关闭工作台
          </button>
        </div>
        <input className="workspace-search" placeholder="搜索会话、项目或 Agent" value={search} onChange={(e) => setSearch(e.target.value)} />
        {form && (
          <div className="workspace-form" aria-label="新建会话">
            <select aria-label="项目" value={form.path} onChange={(e) => setForm({ ...form, path: e.target.value })}>
              {projects.map((p) => (
                <option key={p.id} value={p.path}>
                  {p.name}
                </option>
              ))}
            </select>
            <select aria-label="Agent" value={form.agent} onChange={(e) => setForm({ ...form, agent: e.target.value })}>
              {CHAT_AGENT_LABELS.map(([id, label]) => (
                <option key={id} value={id}>
                  {label}
                </option>
              ))}
            </select>
            <button type="button" className="btn sm" onClick={() => setForm(null)}>
              取消
            </button>
            <button type="button" className="btn sm" onClick={create}>
              创建
            </button>
          </div>
        )}
        <ul className="workspace-list">
          {shown.map((s) => (
            <li key={`${s.agentId}|${s.id}`}>
              <button
                type="button"
                className={`workspace-item${active?.id === s.id && active.agentId === s.agentId ? " active" : ""}`}
                onClick={() => setActive(s)}
              >
                <AgentAvatar id={s.agentId} name={s.agent} size={22} />
                <span className="workspace-item-title">{chatTitle(s.title)}</span>
                <span className="workspace-item-sub">
                  {s.agent}
                  {s.project ? ` · ${s.project}` : ""}
                  {s.messageCount > 0 ? ` · ${s.messageCount} 条消息` : ""}
                </span>
              </button>
            </li>
          ))}
        </ul>
        {shown.length === 0 && !loading && <div className="chat-empty">还没有会话。点右上角新建，或先在项目里跑一次 Agent。</div>}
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
            onDone={(id) => void load(true, { agentId: active.agentId, id })}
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
