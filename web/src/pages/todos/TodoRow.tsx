import { Check, Circle, Pencil, RotateCcw, Trash2 } from "lucide-react";
import type { Attachment, Project, Todo } from "../../api/types";
import { AttachmentChips } from "../../attachments/AttachmentViews";
import { formatDateTime, formatRelativeTime, projectDisplayName } from "../../lib/format";
import { attemptsOf, blockedBy, dispatchTone, lastErrorOf, liveDispatchStage, nextStatus, runState, statusText } from "./model";
import { TodoEditor } from "./TodoEditor";

export interface TodoRowActions {
  onStatus: (status: string) => void;
  onRun: () => void;
  onDispatch: () => void;
  onPersona: () => void;
  onDependencies: () => void;
  onEdit: () => void;
  onSaveEdit: (text: string) => void;
  onCancelEdit: () => void;
  onDelete: () => void;
  onPreview: (item: Attachment) => void;
}

export function TodoRow({ todo: t, projects, agentName, busy, editing, actions: a }: { todo: Todo; projects: Project[]; agentName: (id: string) => string; busy: boolean; editing: boolean; actions: TodoRowActions }) {
  const step = nextStatus(t.status);
  const blocked = blockedBy(t);
  const r = runState(t);
  const stage = liveDispatchStage(t);
  const lastError = lastErrorOf(t);
  const created = String(t.createdAt ?? "");
  const updated = String(t.updatedAt ?? "");
  return (
    <li className={`todo-row status-${t.status}`} data-id={t.id}>
      <button className="todo-check" data-tip={step.hint} aria-label={step.hint} disabled={busy} onClick={() => a.onStatus(step.status)}>
        {t.status === "done" ? <Check size={14} /> : t.status === "failed" ? <RotateCcw size={14} /> : t.status === "doing" ? <span className="dots" aria-label="进行中">…</span> : <Circle size={14} />}
      </button>
      <div className="todo-body">
        {editing ? (
          <TodoEditor todo={t} busy={busy} onSave={a.onSaveEdit} onCancel={a.onCancelEdit} />
        ) : (
          <>
            <div className={`todo-content${t.status === "done" ? " done" : ""}`} data-expandable data-expandable-title="待办详情" data-expandable-text={t.content} data-entry-kind="todo" data-entry-id={t.id}>
              {t.content}
            </div>
            <AttachmentChips items={t.attachments ?? []} onPreview={a.onPreview} />
          </>
        )}
        <div className="todo-meta">
          <span>{projectDisplayName(projects, t.project)}</span>
          <span data-tip="这条待办由哪个 Agent 执行">执行：{t.executorName || (t.executorId === "" ? "没有可启动的 Agent" : t.executorAgent ? agentName(t.executorAgent) : "项目默认")}</span>
          <span className="todo-status">{statusText[t.status] ?? t.status}</span>
          {t.source === "agent" && <span>Agent 更新</span>}
          {t.supervised === true && <span>AI 监督中</span>}
          {stage && (
            <span className={`tone-${dispatchTone(stage)}`} data-tip={`最近一次派单：${stage}${t.dispatchAgent ? ` · ${String(t.dispatchAgent)}` : ""}${t.dispatchAt ? ` · ${formatDateTime(String(t.dispatchAt))}` : ""}`}>
              派单：{stage}
            </span>
          )}
          {blocked.length > 0 && (
            <span className="todo-blocked" data-tip={`未完成依赖：${blocked.join("、")}`}>
              阻塞 {blocked.length}
            </span>
          )}
          {attemptsOf(t) > 0 && <span>尝试 {attemptsOf(t)} 次</span>}
          {lastError && (
            // A failed todo's reason is its outcome, so it is spelled out; an earlier failure stays a hint.
            <span className={`todo-last-error${t.status === "failed" ? " tone-danger" : ""}`} data-tip={lastError}>
              {t.status === "failed" ? `上次失败：${lastError}` : "上次失败"}
            </span>
          )}
          <span data-tip={formatDateTime(created)}>创建于 {formatRelativeTime(created)}</span>
          {updated && updated !== created && <span>· 更新 {formatRelativeTime(updated)}</span>}
        </div>
      </div>
      <div className="todo-actions">
        <button className="btn sm todo-run" data-tip={r.hint} disabled={busy || r.disabled} onClick={a.onRun}>
          {r.label}
        </button>
        <button className="btn sm todo-dispatch" data-tip="AI 助理拆解任务、派发给项目原 Agent，并监督到 todo_update done" disabled={busy || t.status === "done"} onClick={a.onDispatch}>
          AI 拆解并派发
        </button>
        <button className="btn sm todo-persona" data-tip="设置这条待办专属的人设与技能" disabled={busy} onClick={a.onPersona}>
          任务人设
        </button>
        <button className="btn sm todo-deps" data-tip="设置前置依赖；依赖未完成时不会启动" disabled={busy} onClick={a.onDependencies}>
          依赖
        </button>
        {t.status === "doing" && (
          <button className="btn sm" disabled={busy} onClick={() => a.onStatus("done")}>
            完成
          </button>
        )}
        {(t.status === "done" || t.status === "failed") && (
          <button className="btn sm todo-reopen" disabled={busy} onClick={() => a.onStatus("open")}>
            重开
          </button>
        )}
        <button className="btn sm ghost todo-edit-btn" data-tip="编辑内容" aria-label="编辑内容" disabled={busy} onClick={a.onEdit}>
          <Pencil size={13} />
        </button>
        <button className="btn sm ghost todo-delete" data-tip="删除待办" aria-label="删除待办" disabled={busy} onClick={a.onDelete}>
          <Trash2 size={13} />
        </button>
      </div>
    </li>
  );
}
