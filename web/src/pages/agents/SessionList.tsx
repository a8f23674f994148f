import { FolderOpen, MessageSquare } from "lucide-react";
import type { AgentSession, ChatRun, Project } from "../../api/types";
import { AgentAvatar } from "../../components/AgentAvatar";
import { formatDateTime, formatRelativeTime } from "../../lib/format";
import { agentCategoryLabel } from "../../lib/kinds";
import { isChatAgent, regionLabel, sessionProject, type AgentRow } from "./model";

export type { ChatRun };

/** The chosen agent's card, or the heading of all sessions. */
export function AgentHeader({ current, sessionCount }: { current?: AgentRow; sessionCount: number }) {
  if (!current)
    return (
      <div className="section-head">
        全部会话 <span className="chip">{sessionCount}</span>
        <span className="muted">按最近更新排序 · 列表只读扫描，点「对话」可直接续聊</span>
      </div>
    );
  return (
    <div className="agent-detail">
      <AgentAvatar id={current.id} name={current.name} size={40} />
      <div className="agent-detail-text">
        <div className="agent-detail-title">
          {current.name}
          <span className={`chip ${current.installed ? "ok" : "muted"}`}>{current.installed ? "已安装" : "未检测到"}</span>
          <span className="chip">{regionLabel(current.region)}</span>
          {current.category && <span className="chip">{agentCategoryLabel(current.category)}</span>}
          <span className="chip violet">{current.supportsHooks ? "Hooks" : "契约"}</span>
        </div>
        <div className="muted">
          {current.sessionCount} 个会话 · {current.vendor || "本机会话"}
          {current.description ? ` · ${current.description}` : ""}
        </div>
        {(current.instructionFile || current.evidence.length > 0) && (
          <div className="muted mono" data-tip={current.evidence.join("  |  ")}>
            {current.instructionFile ? `指令 ${current.instructionFile}` : ""}
            {current.evidence[0] ? `  ${current.evidence[0]}` : ""}
          </div>
        )}
      </div>
    </div>
  );
}

export interface SessionActions {
  onOpenChat?: (session: AgentSession) => void;
  onAddTodo: (session: AgentSession) => void;
  onRegister: (session: AgentSession) => void;
  onOpenFolder: (session: AgentSession) => void;
}

/** The sessions shown, or why there are none. */
export function SessionList({
  loading,
  list,
  search,
  current,
  projects,
  rows,
  runs,
  actions,
}: {
  loading: boolean;
  list: AgentSession[];
  search: string;
  current?: AgentRow;
  projects: Project[];
  rows: AgentRow[];
  runs: ChatRun[];
  actions: SessionActions;
}) {
  if (loading)
    return (
      <div className="empty">
        <h3>正在扫描 Agent 会话…</h3>
        <p>读取本机 Agent 的本地会话索引，只读；Trae 以工作区最近输入代替会话。</p>
      </div>
    );
  if (list.length === 0)
    return (
      <div className="empty">
        {search.trim() ? (
          <>
            <h3>没有匹配的会话</h3>
            <p>换个关键词，或清空搜索；也可以切换左侧 Agent 与地区。</p>
          </>
        ) : (
          <>
            <h3>{current ? "这个 Agent 还没有会话" : "还没有可读取的会话"}</h3>
            <p>Agent 产生新会话后，这里会自动出现；点「重新扫描」可立即刷新。</p>
          </>
        )}
      </div>
    );
  return (
    <div className="session-list">
      {list.map((s) => (
        <SessionRow
          key={`${s.agentId}:${s.id}:${s.source}`}
          session={s}
          project={sessionProject(s, projects)}
          row={rows.find((r) => r.id === s.agentId)}
          replying={runs.some((r) => r.agentId === s.agentId && r.sessionId === s.id && !!s.id)}
          actions={actions}
        />
      ))}
    </div>
  );
}

function SessionRow({ session: s, project: p, row, replying, actions: a }: { session: AgentSession; project?: Project; row?: AgentRow; replying: boolean; actions: SessionActions }) {
  return (
    <div className="session-row" data-session-id={s.id}>
      <AgentAvatar id={s.agentId} name={s.agent} size={26} />
      <div className="session-main">
        <div className="session-title">{s.title}</div>
        <div className="session-sub">
          <span>{s.agent}</span>
          {row?.category && <span className="chip">{agentCategoryLabel(row.category)}</span>}
          {(p || s.project) && (
            <span className="chip accent" data-tip={s.project}>
              {p ? p.alias || p.name : s.project}
            </span>
          )}
          {s.cwd && <span className="mono">{s.cwd}</span>}
          {replying && <span className="chip ok">回复中</span>}
          <span>· {formatRelativeTime(s.updatedAt)}</span>
          {s.messageCount > 0 && <span>· {s.messageCount} 条消息</span>}
        </div>
      </div>
      <div className="session-actions">
        {a.onOpenChat && isChatAgent(s.agentId) && (
          <button className="btn sm" data-tip="在 Palimar 里继续这个会话" onClick={() => a.onOpenChat?.(s)}>
            <MessageSquare size={12} /> 对话
          </button>
        )}
        {p ? (
          <button className="btn sm" data-tip="以该会话创建待办" onClick={() => a.onAddTodo(s)}>
            待办
          </button>
        ) : (
          <button className="btn sm" data-tip="把这个工作目录登记为项目" onClick={() => a.onRegister(s)}>
            登记
          </button>
        )}
        <button className="icon-btn" data-tip="打开工作目录" aria-label="打开工作目录" onClick={() => a.onOpenFolder(s)}>
          <FolderOpen size={14} />
        </button>
        <span className="session-time">{formatDateTime(s.updatedAt)}</span>
      </div>
    </div>
  );
}
