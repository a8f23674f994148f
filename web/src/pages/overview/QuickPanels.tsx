import { CheckCheck, ChevronDown, FileText, ListTodo, NotebookPen, Send, Trash2 } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { errorText } from "../../api/bridge";
import { api } from "../../api/native";
import type { LedgerEntry } from "../../api/types";
import type { ShellProps } from "../../shell/AppShell";
import { formatRelativeTime } from "../../lib/format";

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

export function QuickPanels(p: ShellProps & { onQuickTodo: () => void }) {
  const s = p.snapshot;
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
        <NotesPanel {...p} notes={notes} />
      </QuickPanel>
      <QuickPanel title="待办" icon={<ListTodo size={15} />} count={openTodos.length} open={open === "todos"} onToggle={() => toggle("todos")}>
        <TodosPanel {...p} />
      </QuickPanel>
      <QuickPanel title="指令" icon={<FileText size={15} />} count={chosen?.briefExists ? 1 : 0} open={open === "brief"} onToggle={() => toggle("brief")}>
        <BriefPanel {...p} projectId={projectId} onProject={setBriefProject} />
      </QuickPanel>
    </div>
  );
}

function NotesPanel(p: ShellProps & { notes: LedgerEntry[]; onQuickTodo: () => void }) {
  const [text, setText] = useState("");
  const [saving, setSaving] = useState(false);
  const [deleting, setDeleting] = useState("");
  const send = async () => {
    const content = text.trim();
    if (!content || saving) return;
    setSaving(true);
    try {
      await api.appendNote("", "quick_note", content);
      setText("");
      p.notify("ok", "速记已写入账本");
      await p.refresh();
    } catch (e) {
      p.notify("error", errorText(e));
    } finally {
      setSaving(false);
    }
  };
  const remove = async (id: string) => {
    setDeleting(id);
    try {
      const removed = await api.deleteEntry(id);
      p.notify(
        "ok",
        "速记已删除",
        removed
          ? {
              label: "撤销",
              onClick: () => {
                api
                  .restoreEntry(removed)
                  .then(() => {
                    p.notify("ok", "速记已恢复");
                    return p.refresh();
                  })
                  .catch((e) => p.notify("error", errorText(e)));
              },
            }
          : undefined,
      );
      await p.refresh();
    } catch (e) {
      p.notify("error", errorText(e));
    } finally {
      setDeleting("");
    }
  };
  const pending = p.snapshot.stats?.pendingProposals ?? 0;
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
        <button className="btn icon" title="写入账本" disabled={saving} onClick={send}>
          <Send size={14} />
        </button>
      </div>
      {p.notes.length === 0 ? (
        <div className="muted quick-empty">还没有速记。</div>
      ) : (
        <ul className="quick-list">
          {p.notes.map((n) => (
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
              <button className="icon-btn" title="删除速记（可撤销）" disabled={deleting === n.id} onClick={() => void remove(n.id)}>
                <Trash2 size={13} />
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="quick-foot">
        <button className="btn sm" onClick={() => p.onNavigate("approvals")}>
          审批 {pending}
        </button>
        <button className="btn sm" disabled={!p.snapshot.projects.length} onClick={p.onQuickTodo}>
          新增待办
        </button>
      </div>
    </>
  );
}

function TodosPanel(p: ShellProps) {
  const [busy, setBusy] = useState("");
  const list = (p.snapshot.todos ?? []).filter((t) => t.status !== "done").slice(0, 5);
  const done = async (id: string) => {
    setBusy(id);
    try {
      await api.updateTodo(id, "done");
      p.notify("ok", "待办已完成");
      await p.refresh();
    } catch (e) {
      p.notify("error", errorText(e));
    } finally {
      setBusy("");
    }
  };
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
              <button className="btn sm" disabled={busy === t.id} onClick={() => void done(t.id)}>
                <CheckCheck size={13} />
                标记完成
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="quick-foot">
        <button className="btn sm" onClick={() => p.onNavigate("todos")}>
          全部待办
        </button>
      </div>
    </>
  );
}

function BriefPanel(p: ShellProps & { projectId: string; onProject: (id: string) => void }) {
  const [text, setText] = useState("");
  const [loading, setLoading] = useState(false);
  const [saving, setSaving] = useState(false);
  const seq = useRef(0);
  useEffect(() => {
    if (!p.projectId) return;
    const mine = ++seq.current;
    setLoading(true);
    api
      .getBrief(p.projectId)
      .then((t) => mine === seq.current && setText(t ?? ""))
      .catch(() => mine === seq.current && setText(""))
      .finally(() => mine === seq.current && setLoading(false));
  }, [p.projectId]);
  const save = async () => {
    setSaving(true);
    try {
      await api.saveBrief(p.projectId, text);
      p.notify("ok", "项目指令已保存");
      await p.refresh();
    } catch (e) {
      p.notify("error", errorText(e));
    } finally {
      setSaving(false);
    }
  };
  if (!p.snapshot.projects.length) return <div className="muted quick-empty">还没有登记项目。</div>;
  return (
    <>
      <select className="select" value={p.projectId} onChange={(e) => p.onProject(e.target.value)}>
        {p.snapshot.projects.map((x) => (
          <option key={x.id} value={x.id}>
            {x.alias || x.name}
          </option>
        ))}
      </select>
      <textarea
        className="textarea"
        rows={5}
        disabled={loading}
        value={loading ? "读取中…" : text}
        placeholder="给 Agent 的项目交代：目标、约束、不要做什么…"
        onChange={(e) => setText(e.target.value)}
      />
      <div className="quick-foot">
        <span className="muted" style={{ fontSize: 11 }}>
          保存到项目 Inbox，Agent 下次会话读取
        </span>
        <button className="btn sm primary" disabled={saving || loading} onClick={save}>
          {saving ? "保存中…" : "保存指令"}
        </button>
      </div>
    </>
  );
}
