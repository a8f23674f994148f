import { useState } from "react";
import { api } from "../../api/native";
import type { Project, Todo } from "../../api/types";
import { appendAttachmentLinks } from "../../attachments/dropZones";
import { useAttachmentInput } from "../../attachments/useAttachmentInput";
import { Modal } from "../../components/Modal";
import type { Notify } from "../../components/ToastStack";
import { projectDisplayName } from "../../lib/format";
import { useAction, useLoadStatus } from "../../lib/useAsync";
import { attemptsOf, dependsOn, statusText } from "./model";

export function DependencyDialog({
  todo,
  todos,
  projects,
  notify,
  onClose,
  onSaved,
}: {
  todo: Todo;
  todos: Todo[];
  projects: Project[];
  notify: Notify;
  onClose: () => void;
  onSaved: () => Promise<void>;
}) {
  const [picked, setPicked] = useState<string[]>(() => dependsOn(todo));
  const others = todos.filter((t) => t.id !== todo.id);
  const toggle = (id: string) => setPicked((p) => (p.includes(id) ? p.filter((x) => x !== id) : [...p, id]));
  const { busy: saving, run: save } = useAction(async () => {
    await api.setTodoDependencies(todo.id, picked);
    notify("ok", picked.length ? "依赖已保存" : "已清空依赖");
    onClose();
    await onSaved();
  }, notify);
  return (
    <Modal
      title="前置依赖"
      subtitle="依赖全部完成后这条待办才会被允许执行；可跨项目"
      onClose={onClose}
      footer={
        <>
          <button className="btn" onClick={onClose}>
            取消
          </button>
          <button className="btn primary dependency-save" disabled={saving} onClick={() => void save()}>
            {saving ? "保存中…" : "保存依赖"}
          </button>
        </>
      }
    >
      <div className="todo-dialog-content">{todo.content}</div>
      {others.length === 0 && <div className="empty">没有其他待办可以作为依赖。</div>}
      {others.map((t) => (
        <button key={t.id} className={`dependency-row${picked.includes(t.id) ? " active" : ""}`} data-id={t.id} aria-pressed={picked.includes(t.id)} onClick={() => toggle(t.id)}>
          <span>{t.content}</span>
          <span className="muted">
            {projectDisplayName(projects, t.project)} · {statusText[t.status] ?? t.status}
            {attemptsOf(t) > 0 && ` · 尝试 ${attemptsOf(t)}`}
          </span>
        </button>
      ))}
    </Modal>
  );
}

interface SkillRow {
  id: string;
  name: string;
  description?: string;
}

export function TaskPersonaDialog({ todo, notify, onClose, onSaved }: { todo: Todo; notify: Notify; onClose: () => void; onSaved: () => Promise<void> }) {
  const [content, setContent] = useState("");
  const [skillIds, setSkillIds] = useState<string[]>([]);
  const [skills, setSkills] = useState<SkillRow[]>([]);
  const input = useAttachmentInput((added) => setContent((text) => appendAttachmentLinks(text, added)), notify, "todo-task-persona");
  // A failed read still lets the todo get a persona of its own, so only the read itself holds saving off.
  const { loading } = useLoadStatus(
    () => Promise.all([api.getTaskPersona(todo.id), api.listSkills()]),
    ([persona, list]) => {
      const p = (persona ?? {}) as { content?: string; skillIds?: string[] };
      setContent(p.content ?? "");
      setSkillIds(p.skillIds ?? []);
      setSkills(Array.isArray(list) ? (list as SkillRow[]) : []);
    },
    [todo.id],
    notify,
  );
  const { busy: saving, run: save } = useAction(async () => {
    await api.saveTaskPersona(todo.id, { content, skillIds });
    notify("ok", "任务人设与技能已保存；下次执行这条待办时注入");
    onClose();
    await onSaved();
  }, notify);
  return (
    <Modal
      title={`任务人设 · ${todo.project}`}
      subtitle="只作用于这一条待办；执行时注入 prompt，不写入项目通用契约"
      onClose={onClose}
      footer={
        <>
          <button className="btn" onClick={onClose}>
            取消
          </button>
          <button className="btn primary persona-save" disabled={loading || saving} onClick={() => void save()}>
            {loading ? "读取中…" : saving ? "保存中…" : "保存"}
          </button>
        </>
      }
    >
      <label className="field">
        <span>任务级人设 / 局部指令</span>
        <textarea
          className={`persona-text${input.dragging ? " drop-active" : ""}`}
          style={{ minHeight: 150 }}
          value={content}
          placeholder="例如：这次只做审查，不改代码；输出按严重程度排序；不要动数据库迁移。"
          onChange={(e) => setContent(e.target.value)}
          {...input.fieldProps}
        />
      </label>
      <div className="field">
        <span>本任务技能</span>
        {skills.length === 0 ? (
          <div className="empty">技能库还是空的。先到「人设与技能 → 技能库」新建 SKILL.md。</div>
        ) : (
          <div className="skill-grid">
            {skills.map((s) => (
              <button key={s.id} data-tip={s.description} className={skillIds.includes(s.id) ? "active" : ""} onClick={() => setSkillIds((p) => (p.includes(s.id) ? p.filter((x) => x !== s.id) : [...p, s.id]))}>
                {s.name}
              </button>
            ))}
          </div>
        )}
      </div>
      <div className="hint">任务人设和技能会在「执行」和「AI 派发」时一起注入；CLI 与 IDE 都会收到。</div>
    </Modal>
  );
}
