import { FolderOpen, Pencil, Share2, X } from "lucide-react";
import { useRef, useState } from "react";
import type { AgentSession, Project } from "../../api/types";
import { AgentAvatar } from "../../components/AgentAvatar";
import { CHAT_AGENT_LABELS } from "./workspaceState";

export interface EntryActions {
  onSelect: () => void;
  /** The new name; an empty one gives the session back its own title. */
  onRename: (text: string) => void;
  onHide: () => void;
  onOpenFolder: () => void;
  onHandOver: () => void;
}

/** One session in the drawer's list, renamed in place. */
export function WorkspaceEntry({ session: s, title, active, unread, age, actions: a }: { session: AgentSession; title: string; active: boolean; unread: boolean; age: string; actions: EntryActions }) {
  const [editing, setEditing] = useState<string | null>(null);
  // Escape ends the edit and then blurs the field; the blur must not store what was cancelled.
  const editDone = useRef(false);
  const finishRename = (keep: boolean) => {
    if (editing === null || editDone.current) return;
    editDone.current = true;
    if (keep) a.onRename(editing.trim());
    setEditing(null);
  };
  return (
    <li className={`workspace-entry${active ? " active" : ""}`}>
      {editing !== null ? (
        <input
          className="workspace-rename"
          aria-label="重命名"
          autoFocus
          value={editing}
          onChange={(e) => setEditing(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") finishRename(true);
            else if (e.key === "Escape") finishRename(false);
          }}
          onBlur={() => finishRename(true)}
        />
      ) : (
        <button type="button" className={`workspace-item${active ? " active" : ""}`} onClick={a.onSelect}>
          <AgentAvatar id={s.agentId} name={s.agent} size={22} />
          <span className="workspace-item-title">
            {unread && <span className="workspace-unread" aria-label="未读" />}
            {title}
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
            setEditing(title);
          }}
        >
          <Pencil size={12} />
        </button>
        <button type="button" aria-label="从任务栏移除" data-tip="从任务栏移除" onClick={a.onHide}>
          <X size={12} />
        </button>
        <button type="button" aria-label="打开该会话的项目文件夹" data-tip="打开该会话的项目文件夹" onClick={a.onOpenFolder}>
          <FolderOpen size={12} />
        </button>
        <button type="button" aria-label="转交给另一个 Agent" data-tip="转交给另一个 Agent" onClick={a.onHandOver}>
          <Share2 size={12} />
        </button>
      </div>
    </li>
  );
}

export interface SessionForm {
  path: string;
  agent: string;
}

/** The new session's project and agent, before it exists. */
export function NewSessionForm({ form, projects, onChange, onCancel, onCreate }: { form: SessionForm; projects: Project[]; onChange: (form: SessionForm) => void; onCancel: () => void; onCreate: () => void }) {
  return (
    <div className="workspace-form" aria-label="新建会话">
      <select aria-label="项目" value={form.path} onChange={(e) => onChange({ ...form, path: e.target.value })}>
        {!projects.some((p) => p.path === form.path) && <option value={form.path}>{form.path || "—"}</option>}
        {projects.map((p) => (
          <option key={p.id} value={p.path}>
            {p.name}
          </option>
        ))}
      </select>
      <select aria-label="Agent" value={form.agent} onChange={(e) => onChange({ ...form, agent: e.target.value })}>
        {CHAT_AGENT_LABELS.map(([id, label]) => (
          <option key={id} value={id}>
            {label}
          </option>
        ))}
      </select>
      <button type="button" className="btn sm" onClick={onCancel}>
        取消
      </button>
      <button type="button" className="btn sm" onClick={onCreate}>
        创建
      </button>
    </div>
  );
}
