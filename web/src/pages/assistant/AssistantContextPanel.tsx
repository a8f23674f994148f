import { FolderOpen } from "lucide-react";
import { api } from "../../api/native";
import type { AssistantAction, AssistantTask, Snapshot, Todo } from "../../api/types";
import type { AssistantMode } from "../../assistant/conversations";
import type { Notify } from "../../components/ToastStack";
import { formatRelativeTime } from "../../lib/format";
import { parentDirectory } from "../../lib/paths";
import { lastErrorOf } from "../../lib/todoOutcome";
import { useAction } from "../../lib/useAsync";
import { stageLabel, TODO_DRAG_TYPE } from "./assistantView";

/** The ledger folder, the open todos to hand out, the running tasks and the latest tool calls. */
export function AssistantContextPanel({
  snapshot,
  todos,
  openCount,
  running,
  actions,
  mode,
  modeLabel,
  dispatching,
  dispatch,
  showAll: showAllActions,
  setShowAll: setShowAllActions,
  notify,
}: {
  snapshot: Snapshot;
  todos: Todo[];
  openCount: number;
  running: AssistantTask[];
  actions: AssistantAction[];
  mode: AssistantMode;
  modeLabel: string;
  dispatching: boolean;
  dispatch: (todoId: string) => void;
  /** Kept by the page, so switching to the model tab and back keeps the list as it was. */
  showAll: boolean;
  setShowAll: (update: (v: boolean) => boolean) => void;
  notify: Notify;
}) {
  const { run: openPath } = useAction(api.openPath, notify);
  return (
    <div className="assistant-context">
      <button
        className="assistant-file-card"
        data-tip="打开账本数据目录"
        onClick={() => {
          if (!snapshot.ledgerPath) {
            notify("info", "还没有账本目录");
            return;
          }
          void openPath(parentDirectory(snapshot.ledgerPath));
        }}
      >
        <FolderOpen size={16} />
        <span>
          <strong>文件</strong>
          <span className="muted">账本数据目录</span>
        </span>
      </button>
      <h3>
        待办 <span className="muted">{openCount} 条未完成</span>
      </h3>
      {todos.length === 0 && <div className="muted">没有未完成待办。</div>}
      {todos.map((t) => (
        <div key={t.id} className="assistant-todo" draggable onDragStart={(e) => {
          e.dataTransfer.setData(TODO_DRAG_TYPE, t.id);
          e.dataTransfer.setData("text/plain", t.id);
          e.dataTransfer.effectAllowed = "copy";
        }}>
          <span className="chip">{t.status === "doing" ? "执行中" : t.status === "failed" ? "失败" : "未开始"}</span>
          <span>{t.project}</span>
          {typeof t.updatedAt === "string" && t.updatedAt && <span className="muted">{formatRelativeTime(t.updatedAt)}</span>}
          <div>{t.content}</div>
          {t.status === "failed" && lastErrorOf(t) && <div className="assistant-todo-error tone-danger">失败原因：{lastErrorOf(t)}</div>}
          <div className="muted">执行：{t.executorAgent || "项目自动选择"}</div>
          <button className="btn sm" disabled={dispatching || mode !== "execute"} data-tip={mode === "execute" ? "AI 拆解后交给项目 Agent" : "切换到执行权限后才能派发"} onClick={() => dispatch(t.id)}>
            执行
          </button>
        </div>
      ))}
      <button
        className="btn sm assistant-dispatch-next"
        data-tip={mode === "execute" ? "AI 拆解后交给项目原 Agent 执行" : "切换到执行权限后才能派发"}
        disabled={dispatching || mode !== "execute" || todos.length === 0}
        onClick={() => (todos[0] ? dispatch(todos[0].id) : notify("info", "当前没有未完成待办"))}
      >
        {dispatching ? "派发中…" : "AI 拆解并派发下一条"}
      </button>
      {running.length > 0 && (
        <>
          <h3>运行中</h3>
          {running.map((t) => (
            <div key={t.id} className="assistant-task">
              <span className="chip">{stageLabel(t.stage)}</span> {t.project} · {t.agent || "选择中"}
            </div>
          ))}
        </>
      )}
      <h3>
        最近动作 <span className="muted">权限 · {modeLabel}</span>
      </h3>
      {actions.length === 0 && <div className="muted">工具调用会显示在这里。</div>}
      {(showAllActions ? actions : actions.slice(0, 3)).map((x, i) => (
        <div key={i} className="assistant-action">
          <span className={`dock-dot${x.ok ? " ok" : " failed"}`} /> <strong>{x.tool}</strong> {x.summary}
        </div>
      ))}
      {actions.length > 3 && (
        <button className="btn sm" onClick={() => setShowAllActions((v) => !v)}>
          {showAllActions ? "收起" : `查看全部 ${actions.length}`}
        </button>
      )}
    </div>
  );
}
