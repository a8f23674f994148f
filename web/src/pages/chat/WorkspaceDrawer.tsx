// "Agent 工作台": the sessions of the agents that can be continued here, in one list, with
// the chat panel of the chosen one beside it. New sessions start as drafts of a project
// and become real once their first reply names them.
import { FolderOpen, PanelLeftClose, PanelLeftOpen, Pencil, Share2, X } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../../api/bridge";
import { api } from "../../api/native";
import type { AgentSession, Snapshot } from "../../api/types";
import { AgentAvatar } from "../../components/AgentAvatar";
import { copyText } from "../../lib/copy";
import { recentChatProjectTime, touchRecentChatProject } from "../../lib/recent";
import { CHAT_AGENTS, readModelLabels, storeModelLabel } from "./chatStream";
import { SessionChatPanel } from "./SessionChatPanel";
import {
  agentLabel,
  CHAT_AGENT_LABELS,
  displayTitle,
  entryAge,
  handOverTarget,
  handOverText,
  isUnread,
  readAliases,
  readCollapsed,
  readHidden,
  readSeen,
  storeAliases,
  storeCollapsed,
  storeHidden,
  storeSeen,
  visibleSessions,
} from "./workspaceState";

/** A session the drawer opens at (a global search hit). */
export interface FocusSession {
  id: string;
  agentId: string;
}

export interface WorkspaceDrawerProps {
  open: boolean;
  snapshot: Snapshot;
  notify: (tone: "info" | "error", text: string) => void;
  onClose: () => void;
  focusSession?: FocusSession | null;
}

export function WorkspaceDrawer({ open, snapshot, notify, onClose, focusSession }: WorkspaceDrawerProps) {
  const [sessions, setSessions] = useState<AgentSession[]>([]);
  const [loading, setLoading] = useState(false);
  const [active, setActive] = useState<AgentSession | null>(null);
  const [search, setSearch] = useState("");
  const [form, setForm] = useState<{ path: string; agent: string } | null>(null);
  const [seen, setSeen] = useState(readSeen);
  const [aliases, setAliases] = useState(readAliases);
  const [hidden, setHidden] = useState(readHidden);
  const [collapsed, setCollapsed] = useState(readCollapsed);
  const [editing, setEditing] = useState<{ id: string; text: string } | null>(null);
  // Escape ends the edit and then blurs the field; the blur must not store what was cancelled.
  const editDone = useRef(false);
  const projects = useMemo(
    () => [...(snapshot.projects ?? [])].sort((a, b) => recentChatProjectTime(b) - recentChatProjectTime(a)),
    [snapshot.projects],
  );
  const runs = snapshot.chatRuns ?? [];

  const markSeen = useCallback((s: AgentSession) => {
    if (!s.id || !s.updatedAt) return;
    setSeen((old) => {
      const next = { ...readSeen(), ...old, [s.id]: s.updatedAt };
      storeSeen(next);
      return next;
    });
  }, []);

  const select = useCallback(
    (s: AgentSession) => {
      setActive(s);
      markSeen(s);
    },
    [markSeen],
  );

  const load = useCallback(
    async (fresh: boolean, after?: { agentId: string; id: string; wasNew: boolean }) => {
      setLoading(true);
      try {
        const list = (await api.scanSessions(fresh)).filter((s) => CHAT_AGENTS.has(s.agentId));
        setSessions((old) => [...old.filter((s) => s.id.startsWith("draft-")), ...list]);
        if (after) {
          const found = list.find((s) => s.id === after.id && s.agentId === after.agentId);
          if (found) {
            // Only a session that was new carries the label chosen before it had an id;
            // an older session's own label must not be overwritten on every reply.
            const draftLabel = after.wasNew ? readModelLabels()[`${after.agentId}:`] : undefined;
            if (draftLabel) storeModelLabel(`${after.agentId}:${after.id}`, draftLabel);
            select(found);
          }
        }
      } catch (e) {
        notify("error", errorText(e));
      } finally {
        setLoading(false);
      }
    },
    [notify, select],
  );

  // A focus is taken once, as soon as the list holds that session; the list may still be
  // loading when the drawer opens.
  const focusTaken = useRef("");
  useEffect(() => {
    if (!open || !focusSession) {
      focusTaken.current = "";
      return;
    }
    const key = `${focusSession.agentId}:${focusSession.id}`;
    if (focusTaken.current === key) return;
    const found = sessions.find((s) => s.id === focusSession.id && s.agentId === focusSession.agentId);
    if (!found) return;
    // Off the effect's own pass, as the load below.
    const t = setTimeout(() => {
      focusTaken.current = key;
      select(found);
    }, 0);
    return () => clearTimeout(t);
  }, [open, focusSession, sessions, select]);

  useEffect(() => {
    if (!open) return;
    // Off the effect's own pass: the load sets state as it starts.
    const t = setTimeout(() => void load(true), 0);
    return () => clearTimeout(t);
  }, [open, load]);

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

  const finishRename = (keep: boolean) => {
    if (!editing || editDone.current) return;
    editDone.current = true;
    if (keep) {
      const next = { ...aliases };
      const text = editing.text.trim();
      if (text) next[editing.id] = text;
      else delete next[editing.id];
      setAliases(next);
      storeAliases(next);
    }
    setEditing(null);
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
    api.openPath(s.cwd).catch((e: unknown) => notify("error", errorText(e)));
  };

  const handOver = async (s: AgentSession) => {
    const target = handOverTarget(s.agentId);
    let messages: { role: string; text: string }[] = [];
    if (s.source) {
      try {
        const list = await api.getSessionMessages(s.agentId, s.id, s.source, 12);
        messages = Array.isArray(list) ? (list as { role: string; text: string }[]) : [];
      } catch (e) {
        notify("error", errorText(e));
        return;
      }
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
            {form && (
              <div className="workspace-form" aria-label="新建会话">
                <select aria-label="项目" value={form.path} onChange={(e) => setForm({ ...form, path: e.target.value })}>
                  {!projects.some((p) => p.path === form.path) && <option value={form.path}>{form.path || "—"}</option>}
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
              {shown.map((s) => {
                const isActive = active?.id === s.id && active.agentId === s.agentId;
                const age = entryAge(s.updatedAt);
                return (
                  <li key={`${s.agentId}|${s.id}`} className={`workspace-entry${isActive ? " active" : ""}`}>
                    {editing?.id === s.id ? (
                      <input
                        className="workspace-rename"
                        aria-label="重命名"
                        autoFocus
                        value={editing.text}
                        onChange={(e) => setEditing({ id: s.id, text: e.target.value })}
                        onKeyDown={(e) => {
                          if (e.key === "Enter") finishRename(true);
                          else if (e.key === "Escape") finishRename(false);
                        }}
                        onBlur={() => finishRename(true)}
                      />
                    ) : (
                      <button type="button" className={`workspace-item${isActive ? " active" : ""}`} onClick={() => select(s)}>
                        <AgentAvatar id={s.agentId} name={s.agent} size={22} />
                        <span className="workspace-item-title">
                          {isUnread(s, seen) && <span className="workspace-unread" aria-label="未读" />}
                          {displayTitle(s, aliases)}
                        </span>
                        <span className="workspace-item-sub">
                          {s.agent}
                          {s.project ? ` · ${s.project}` : ""}
                          {s.messageCount > 0 ? ` · ${s.messageCount} 条消息` : ""}
                          {age ? ` · ${age}` : ""}
                        </span>
                      </button>
                    )}
                    <div className="workspace-actions">
                      <button
                        type="button"
                        aria-label="重命名"
                        data-tip="重命名"
                        onClick={() => {
                          editDone.current = false;
                          setEditing({ id: s.id, text: displayTitle(s, aliases) });
                        }}
                      >
                        <Pencil size={12} />
                      </button>
                      <button type="button" aria-label="从任务栏移除" data-tip="从任务栏移除" onClick={() => hide(s)}>
                        <X size={12} />
                      </button>
                      <button type="button" aria-label="打开该会话的项目文件夹" data-tip="打开该会话的项目文件夹" onClick={() => openFolder(s)}>
                        <FolderOpen size={12} />
                      </button>
                      <button type="button" aria-label="转交给另一个 Agent" data-tip="转交给另一个 Agent" onClick={() => void handOver(s)}>
                        <Share2 size={12} />
                      </button>
                    </div>
                  </li>
                );
              })}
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
