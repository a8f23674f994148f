import { useState } from "react";
import { api } from "../../api/native";
import type { Attachment, Snapshot, Todo } from "../../api/types";
import { AttachmentViewer } from "../../attachments/AttachmentViews";
import { useDialog } from "../../components/DialogProvider";
import { touchRecentProject } from "../../lib/recent";
import { undoDeleteAction } from "../../lib/undoDelete";
import { useRowAction } from "../../lib/useAsync";
import { useShell } from "../../shell/context";
import { countBy, deletePrompt, filterTabs, filterTodos, type TodoFilter } from "./model";
import { DependencyDialog, TaskPersonaDialog } from "./TodoDialogs";
import { TodoRow } from "./TodoRow";

export function TodosPage({ snapshot }: { snapshot: Snapshot }) {
  const { notify, refresh, onAddTodo } = useShell();
  const { confirm } = useDialog();
  const todos = snapshot.todos ?? [];
  const projects = snapshot.projects ?? [];
  const [filter, setFilter] = useState<TodoFilter>("all");
  const [editing, setEditing] = useState("");
  const [preview, setPreview] = useState<Attachment | null>(null);
  const [depsFor, setDepsFor] = useState<Todo | null>(null);
  const [personaFor, setPersonaFor] = useState<Todo | null>(null);

  const projectOf = (t: Todo) => projects.find((p) => p.name === t.project || p.alias === t.project);
  const agentName = (id: string) => snapshot.agents?.find((a) => a.id === id)?.name ?? id;

  // A todo's action (or "bulk" for the cleanups), its message, then the snapshot that shows it.
  const { busy, run: act } = useRowAction(async (_id: string, work: () => Promise<string | void>) => {
    const message = await work();
    if (message) notify("ok", message);
    await refresh();
  }, notify);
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
  const saveEdit = (t: Todo, text: string) =>
    void act(t.id, async () => {
      await api.updateTodo(t.id, t.status, text);
      setEditing("");
      return "待办已更新";
    });
  const remove = async (t: Todo) => {
    if (!(await confirm({ title: "删除待办", message: deletePrompt(t.content), confirmText: "删除", danger: true }))) return;
    await act(t.id, async () => {
      const removed = await api.deleteTodo(t.id);
      notify("ok", "待办已删除", undoDeleteAction(removed, "待办已恢复", notify, refresh));
    });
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
            <button className="btn todo-clean-failed" disabled={busy("bulk")} onClick={() => void cleanup("failed")}>
              清理失败 {failed}
            </button>
          )}
          {done > 0 && (
            <button className="btn todo-clean-done" disabled={busy("bulk")} onClick={() => void cleanup("done")}>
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
          {shown.map((t) => (
            <TodoRow
              key={t.id}
              todo={t}
              projects={projects}
              agentName={agentName}
              busy={busy(t.id)}
              editing={editing === t.id}
              actions={{
                onStatus: (status) => void act(t.id, () => api.updateTodo(t.id, status).then(() => undefined)),
                onRun: () => void run(t),
                onDispatch: () =>
                  void act(t.id, async () => {
                    touch(t);
                    return await api.assistantDispatchTodo(t.id);
                  }),
                onPersona: () => setPersonaFor(t),
                onDependencies: () => setDepsFor(t),
                onEdit: () => setEditing(t.id),
                onSaveEdit: (text) => saveEdit(t, text),
                onCancelEdit: () => setEditing(""),
                onDelete: () => void remove(t),
                onPreview: setPreview,
              }}
            />
          ))}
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
