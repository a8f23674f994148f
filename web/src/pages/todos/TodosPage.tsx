import { Check, Circle, Pencil, RotateCcw, Trash2 } from "lucide-react";
import { useState } from "react";
import { errorText } from "../../api/bridge";
import { api } from "../../api/native";
import type { Attachment, Snapshot, Todo } from "../../api/types";
import { AttachmentChips, AttachmentViewer, EntryAttachmentsEditor } from "../../attachments/AttachmentViews";
import { useAttachmentInput } from "../../attachments/useAttachmentInput";
import { useDialog } from "../../components/DialogProvider";
import { formatDateTime, formatRelativeTime, projectDisplayName } from "../../lib/format";
import { touchRecentProject } from "../../lib/recent";
import { useShell } from "../../shell/context";
import { DependencyDialog, TaskPersonaDialog } from "./TodoDialogs";
import { attemptsOf, blockedBy, countBy, deletePrompt, dispatchTone, filterTabs, filterTodos, lastErrorOf, liveDispatchStage, nextStatus, runState, statusText, type TodoFilter } from "./model";
import { undoDeleteAction } from "../../lib/undoDelete";

export function TodosPage({ snapshot }: { snapshot: Snapshot }) {
  const { notify, refresh, onAddTodo } = useShell();
  const { confirm } = useDialog();
  const todos = snapshot.todos ?? [];
  const projects = snapshot.projects ?? [];
  const [filter, setFilter] = useState<TodoFilter>("all");
  const [busy, setBusy] = useState("");
  const [editing, setEditing] = useState<{ id: string; text: string } | null>(null);
  // The editor's current list: a paste adds to what is there now, not to what the row showed.
  const [editFiles, setEditFiles] = useState<Attachment[]>([]);
  const [preview, setPreview] = useState<Attachment | null>(null);
  const [depsFor, setDepsFor] = useState<Todo | null>(null);
  const [personaFor, setPersonaFor] = useState<Todo | null>(null);

  const projectOf = (t: Todo) => projects.find((p) => p.name === t.project || p.alias === t.project);
  const agentName = (id: string) => snapshot.agents?.find((a) => a.id === id)?.name ?? id;

  const act = async (id: string, work: () => Promise<string | void>) => {
    setBusy(id);
    try {
      const message = await work();
      if (message) notify("ok", message);
      await refresh();
    } catch (e) {
      notify("error", errorText(e));
    } finally {
      setBusy("");
    }
  };
  const touch = (t: Todo) => {
    const p = projectOf(t);
    if (p) touchRecentProject(p.id);
  };
  const run = (t: Todo) =>
    act(t.id, async () => {
      touch(t);
      if (t.status === "failed") await api.retryTodo(t.id);
      return await api.runTodo(t.id);
    });
  const startEdit = (t: Todo) => {
    setEditing({ id: t.id, text: t.content });
    setEditFiles(t.attachments ?? []);
  };
  const editedId = editing?.id ?? "";
  const filesChanged = (next: Attachment[]) => {
    setEditFiles(next);
    void refresh();
  };
  const pasted = useAttachmentInput((added) => {
    if (!editedId || !added.length) return;
    api
      .updateEntryAttachments(
        editedId,
        editFiles.map((a) => a.path),
        added.map((a) => a.path),
      )
      .then(filesChanged)
      .catch((e) => notify("error", errorText(e)));
  }, notify);
  const saveEdit = (t: Todo) => {
    if (!editing || !editing.text.trim()) return;
    const text = editing.text.trim();
    void act(t.id, async () => {
      await api.updateTodo(t.id, t.status, text);
      setEditing(null);
      return "待办已更新";
    });
  };
  const remove = async (t: Todo) => {
    if (!(await confirm({ title: "删除待办", message: deletePrompt(t.content), confirmText: "删除", danger: true }))) return;
    setBusy(t.id);
    try {
      const removed = await api.deleteTodo(t.id);
      notify("ok", "待办已删除", undoDeleteAction(removed, "待办已恢复", notify, refresh));
      await refresh();
    } catch (e) {
      notify("error", errorText(e));
    } finally {
      setBusy("");
    }
  };
  const cleanup = async (status: "failed" | "done") => {
    const label = status === "failed" ? "执行失败" : "已完成";
    const n = countBy(todos, status);
    if (!(await confirm({ title: `批量清理${label}待办`, message: `删除 ${n} 条${label}待办？\n\n账本会先做一次备份，删除后不能在界面恢复。`, confirmText: "清理", danger: true }))) return;
    await act("bulk", async () => `已清理 ${await api.cleanupTodos(status)} 条${label}待办`);
  };
  const newTodo = () => onAddTodo(projects[0]?.id ?? "");

  const shown = filterTodos(todos, filter);
  const failed = countBy(todos, "failed");
  const done = countBy(todos, "done");

  return (
    <div className="todos-page">
      <div className="todo-toolbar">
        <div className="tabs">
          {filterTabs.map(([id, label]) => (
            <button key={id} className={`tab${filter === id ? " active" : ""}`} data-filter={id} onClick={() => setFilter(id)}>
              {label} {id === "all" ? todos.length : countBy(todos, id)}
            </button>
          ))}
        </div>
        <div className="actions">
          <button className="btn primary" onClick={newTodo}>
            新建待办
          </button>
          {failed > 0 && (
            <button className="btn todo-clean-failed" disabled={busy === "bulk"} onClick={() => void cleanup("failed")}>
              清理失败 {failed}
            </button>
          )}
          {done > 0 && (
            <button className="btn todo-clean-done" disabled={busy === "bulk"} onClick={() => void cleanup("done")}>
              清理已完成 {done}
            </button>
          )}
        </div>
      </div>

      {todos.length === 0 ? (
        <div className="empty-state">
          <h4>还没有待办</h4>
          <p>从速记窗口创建待办，Agent 会自动回写状态。</p>
          <button className="btn primary" onClick={newTodo}>
            新建待办
          </button>
        </div>
      ) : shown.length === 0 ? (
        <div className="empty">当前筛选下没有待办。</div>
      ) : (
        <ul className="todo-list">
          {shown.map((t) => {
            const isBusy = busy === t.id;
            const step = nextStatus(t.status);
            const blocked = blockedBy(t);
            const r = runState(t);
            const stage = liveDispatchStage(t);
            const lastError = lastErrorOf(t);
            const created = String(t.createdAt ?? "");
            const updated = String(t.updatedAt ?? "");
            return (
              <li key={t.id} className={`todo-row status-${t.status}`} data-id={t.id}>
                <button className="todo-check" data-tip={step.hint} aria-label={step.hint} disabled={isBusy} onClick={() => void act(t.id, () => api.updateTodo(t.id, step.status).then(() => undefined))}>
                  {t.status === "done" ? <Check size={14} /> : t.status === "failed" ? <RotateCcw size={14} /> : t.status === "doing" ? <span className="dots" aria-label="进行中">…</span> : <Circle size={14} />}
                </button>
                <div className="todo-body">
                  {editing?.id === t.id ? (
                    <div className="todo-edit">
                      <textarea
                        rows={3}
                        autoFocus
                        value={editing.text}
                        placeholder="待办内容，Ctrl+Enter 保存；可直接粘贴截图/文件或路径"
                        onChange={(e) => setEditing({ id: t.id, text: e.target.value })}
                        onPaste={pasted.onPaste}
                        onKeyDown={(e) => {
                          if ((e.ctrlKey || e.metaKey) && e.key === "Enter") saveEdit(t);
                          else if (e.key === "Escape") setEditing(null);
                        }}
                      />
                      <button className="btn sm primary todo-edit-save" disabled={isBusy} onClick={() => saveEdit(t)}>
                        保存
                      </button>
                      <button className="btn sm" onClick={() => setEditing(null)}>
                        取消
                      </button>
                      <EntryAttachmentsEditor entryId={t.id} initial={editFiles} notify={notify} onChange={filesChanged} />
                    </div>
                  ) : (
                    <>
                      <div className={`todo-content${t.status === "done" ? " done" : ""}`} data-expandable data-expandable-title="待办详情" data-expandable-text={t.content} data-entry-kind="todo" data-entry-id={t.id}>
                        {t.content}
                      </div>
                      <AttachmentChips items={t.attachments ?? []} onPreview={setPreview} />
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
                  <button className="btn sm todo-run" data-tip={r.hint} disabled={isBusy || r.disabled} onClick={() => void run(t)}>
                    {r.label}
                  </button>
                  <button
                    className="btn sm todo-dispatch"
                    data-tip="AI 助理拆解任务、派发给项目原 Agent，并监督到 todo_update done"
                    disabled={isBusy || t.status === "done"}
                    onClick={() =>
                      void act(t.id, async () => {
                        touch(t);
                        return await api.assistantDispatchTodo(t.id);
                      })
                    }
                  >
                    AI 拆解并派发
                  </button>
                  <button className="btn sm todo-persona" data-tip="设置这条待办专属的人设与技能" disabled={isBusy} onClick={() => setPersonaFor(t)}>
                    任务人设
                  </button>
                  <button className="btn sm todo-deps" data-tip="设置前置依赖；依赖未完成时不会启动" disabled={isBusy} onClick={() => setDepsFor(t)}>
                    依赖
                  </button>
                  {t.status === "doing" && (
                    <button className="btn sm" disabled={isBusy} onClick={() => void act(t.id, () => api.updateTodo(t.id, "done").then(() => undefined))}>
                      完成
                    </button>
                  )}
                  {(t.status === "done" || t.status === "failed") && (
                    <button className="btn sm todo-reopen" disabled={isBusy} onClick={() => void act(t.id, () => api.updateTodo(t.id, "open").then(() => undefined))}>
                      重开
                    </button>
                  )}
                  <button className="btn sm ghost todo-edit-btn" data-tip="编辑内容" aria-label="编辑内容" disabled={isBusy} onClick={() => startEdit(t)}>
                    <Pencil size={13} />
                  </button>
                  <button className="btn sm ghost todo-delete" data-tip="删除待办" aria-label="删除待办" disabled={isBusy} onClick={() => void remove(t)}>
                    <Trash2 size={13} />
                  </button>
                </div>
              </li>
            );
          })}
        </ul>
      )}
      <p className="hint">
        状态回写：Agent 按契约写 <code>todo_update doing/done</code>； 「执行」与「AI 拆解并派发」都只认账本里的 done，不认进程退出码。AI 只多做一步拆解与监督， 真正干活仍然是项目自己的 Agent。
      </p>
      {depsFor && <DependencyDialog todo={depsFor} todos={todos} projects={projects} notify={notify} onClose={() => setDepsFor(null)} onSaved={refresh} />}
      <AttachmentViewer item={preview} onClose={() => setPreview(null)} />
      {personaFor && <TaskPersonaDialog todo={personaFor} notify={notify} onClose={() => setPersonaFor(null)} onSaved={refresh} />}
    </div>
  );
}
