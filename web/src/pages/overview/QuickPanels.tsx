import { CheckCheck, ChevronDown, FileText, ListTodo, NotebookPen, Send, Trash2 } from "lucide-react";
import { useState, type ReactNode } from "react";
import { api } from "../../api/native";
import type { LedgerEntry, Snapshot } from "../../api/types";
import { formatRelativeTime } from "../../lib/format";
import { undoDeleteAction } from "../../lib/undoDelete";
import { useAction, useLoadStatus, useRowAction } from "../../lib/useAsync";
import { useShell } from "../../shell/context";

export function QuickPanel({
  title,
  icon,
  count,
  open,
  onToggle,
  children,
}: {
  title: string;
  icon: ReactNode;
  count: number;
  open: boolean;
  onToggle: () => void;
  children: ReactNode;
}) {
  return (
    <section className={`quick-panel${open ? " open" : ""}`}>
      <button className="quick-panel-head" onClick={onToggle} aria-expanded={open}>
        {icon}
        <span className="quick-panel-title">{title}</span>
        {count > 0 && <span className="nav-count">{count}</span>}
        <ChevronDown size={14} className="quick-panel-caret" />
      </button>
      {open && <div className="quick-panel-body">{children}</div>}
    </section>
  );
}

type PanelId = "notes" | "todos" | "brief";

export function QuickPanels({ snapshot: s, onQuickTodo }: { snapshot: Snapshot; onQuickTodo: () => void }) {
  const [open, setOpen] = useState<PanelId | null>("notes");
  const toggle = (id: PanelId) => setOpen((o) => (o === id ? null : id));
  const notes = [...(s.entries ?? [])]
    .filter((e) => e.kind === "quick_note")
    .sort((a, b) => (a.timestamp < b.timestamp ? 1 : a.timestamp > b.timestamp ? -1 : 0))
    .slice(0, 6);
  const openTodos = (s.todos ?? []).filter((t) => t.status !== "done");
  const [briefProject, setBriefProject] = useState("");
  const projectId = briefProject || s.projects[0]?.id || "";
  const chosen = s.projects.find((x) => x.id === projectId);
  return (
    <div className="quick-panels">
      <QuickPanel title="速记" icon={<NotebookPen size={15} />} count={notes.length} open={open === "notes"} onToggle={() => toggle("notes")}>
        <NotesPanel snapshot={s} notes={notes} onQuickTodo={onQuickTodo} />
      </QuickPanel>
      <QuickPanel title="待办" icon={<ListTodo size={15} />} count={openTodos.length} open={open === "todos"} onToggle={() => toggle("todos")}>
        <TodosPanel snapshot={s} />
      </QuickPanel>
      <QuickPanel title="指令" icon={<FileText size={15} />} count={chosen?.briefExists ? 1 : 0} open={open === "brief"} onToggle={() => toggle("brief")}>
        <BriefPanel snapshot={s} projectId={projectId} onProject={setBriefProject} />
      </QuickPanel>
    </div>
  );
}

function NotesPanel({ snapshot, notes, onQuickTodo }: { snapshot: Snapshot; notes: LedgerEntry[]; onQuickTodo: () => void }) {
  const { notify, refresh, onNavigate } = useShell();
  const [text, setText] = useState("");
  const { busy: saving, run: write } = useAction(async (content: string) => {
    await api.appendNote("", "quick_note", content);
    setText("");
    notify("ok", "速记已写入账本");
    await refresh();
  }, notify);
  const send = async () => {
    const content = text.trim();
    if (!content || saving) return;
    await write(content);
  };
  const { busy: deleting, run: remove } = useRowAction(async (id: string) => {
    const removed = await api.deleteEntry(id);
    notify("ok", "速记已删除", undoDeleteAction(removed, "速记已恢复", notify, refresh));
    await refresh();
  }, notify);
  const pending = snapshot.stats?.pendingProposals ?? 0;
  return (
    <>
      <div className="quick-input">
        <input
          className="input"
          placeholder="记一条速记…"
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.nativeEvent.isComposing) void send();
          }}
        />
        <button className="btn icon" aria-label="写入账本" data-tip="写入账本" disabled={saving} onClick={send}>
          <Send size={14} />
        </button>
      </div>
      {notes.length === 0 ? (
        <div className="muted quick-empty">还没有速记。</div>
      ) : (
        <ul className="quick-list">
          {notes.map((n) => (
            <li key={n.id}>
              <span
                className="quick-text"
                data-expandable
                data-expandable-title="速记详情"
                data-expandable-text={n.summary || n.content || n.message || ""}
                data-entry-kind="note"
                data-entry-id={n.id}
              >
                {n.summary || n.content || n.message}
              </span>
              <span className="muted quick-time">{formatRelativeTime(n.timestamp)}</span>
              <button className="icon-btn" aria-label="删除速记（可撤销）" data-tip="删除速记（可撤销）" disabled={deleting(n.id)} onClick={() => void remove(n.id)}>
                <Trash2 size={13} />
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="quick-foot">
        <button className="btn sm" onClick={() => onNavigate("approvals")}>
          审批 {pending}
        </button>
        <button className="btn sm" disabled={!snapshot.projects.length} onClick={onQuickTodo}>
          新增待办
        </button>
      </div>
    </>
  );
}

function TodosPanel({ snapshot }: { snapshot: Snapshot }) {
  const { notify, refresh, onNavigate } = useShell();
  const list = (snapshot.todos ?? []).filter((t) => t.status !== "done").slice(0, 5);
  const { busy, run: done } = useRowAction(async (id: string) => {
    await api.updateTodo(id, "done");
    notify("ok", "待办已完成");
    await refresh();
  }, notify);
  return (
    <>
      {list.length === 0 ? (
        <div className="muted quick-empty">没有待处理待办。</div>
      ) : (
        <ul className="quick-list">
          {list.map((t) => (
            <li key={t.id}>
              <span className="quick-text">
                {t.content}
                <span className="muted quick-sub">
                  {t.project} · {t.status === "doing" ? "进行中" : "待开始"}
                </span>
              </span>
              <button className="btn sm" disabled={busy(t.id)} onClick={() => void done(t.id)}>
                <CheckCheck size={13} />
                标记完成
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="quick-foot">
        <button className="btn sm" onClick={() => onNavigate("todos")}>
          全部待办
        </button>
      </div>
    </>
  );
}

function BriefPanel({ snapshot, projectId, onProject }: { snapshot: Snapshot; projectId: string; onProject: (id: string) => void }) {
  const { notify, refresh } = useShell();
  const [text, setText] = useState("");
  // Saving writes the whole text: after a failed read the brief on disk is unknown, so
  // saving stays off until a read succeeds. Another project's brief is being read from
  // the moment the project changes.
  const brief = useLoadStatus(() => (projectId ? api.getBrief(projectId) : Promise.resolve(null)), (t) => projectId && setText(t ?? ""), [projectId]);
  const loading = !!projectId && brief.loading;
  const readError = brief.error;
  const { busy: saving, run: save } = useAction(async () => {
    await api.saveBrief(projectId, text);
    notify("ok", "项目指令已保存");
    await refresh();
  }, notify);
  if (!snapshot.projects.length) return <div className="muted quick-empty">还没有登记项目。</div>;
  return (
    <>
      <select className="select" value={projectId} onChange={(e) => onProject(e.target.value)}>
        {snapshot.projects.map((x) => (
          <option key={x.id} value={x.id}>
            {x.alias || x.name}
          </option>
        ))}
      </select>
      <textarea
        className="textarea"
        rows={5}
        disabled={loading || !!readError}
        value={loading ? "读取中…" : readError ? "" : text}
        placeholder="给 Agent 的项目交代：目标、约束、不要做什么…"
        onChange={(e) => setText(e.target.value)}
      />
      <div className="quick-foot">
        <span className={readError ? "detail-error" : "muted"} style={{ fontSize: 11 }}>
          {readError || "保存到项目 Inbox，Agent 下次会话读取"}
        </span>
        <button className="btn sm primary" disabled={saving || loading || !!readError} onClick={() => void save()}>
          {saving ? "保存中…" : "保存指令"}
        </button>
      </div>
    </>
  );
}
