import { FolderOpen, Paperclip, Plus, RefreshCw, Trash2, X } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { appendAttachmentLinks } from "../../attachments/dropZones";
import { useAttachmentInput } from "../../attachments/useAttachmentInput";
import { errorText, openDialog } from "../../api/bridge";
import { api } from "../../api/native";
import type { DetectedAgent } from "../../api/types";
import { AgentAvatar } from "../../components/AgentAvatar";
import { UNIVERSAL_ID } from "../../components/contractChoice";
import { useDialog } from "../../components/DialogProvider";
import type { Notify } from "../../components/ToastStack";
import { useAction, useLoad } from "../../lib/useAsync";
import { useLatest } from "../../lib/useLatest";
import { setLeaveGuard } from "../../shell/leaveGuard";
import { addPending, fileSize, lastComponent, newSkillDraft, normalizeSkill, skillDirty, type SkillFile, type SkillView } from "./skillModel";

export interface SkillStats {
  skills: number;
  assignments: number;
}

const pickedPaths = (v: string | string[] | null) => (Array.isArray(v) ? v : v ? [v] : []);

export function SkillsPage({
  agents,
  notify,
  onRefresh,
  onStats,
}: {
  agents: DetectedAgent[];
  notify: Notify;
  onRefresh: () => Promise<void> | void;
  onStats?: (stats: SkillStats) => void;
}) {
  const dialog = useDialog();
  const [list, setList] = useState<SkillView[]>([]);
  const [draft, setDraft] = useState<SkillView | null>(null);
  const [pending, setPending] = useState<SkillFile[]>([]);
  const installed = useMemo(() => agents.filter((a) => a.installed && a.id !== UNIVERSAL_ID), [agents]);
  const dirty = skillDirty(draft, list);
  const state = useLatest({ dirty, draft });
  const statsRef = useLatest(onStats);

  // Saving, deleting and adding files share one busy flag: each blocks the others' buttons.
  const { busy, run: work } = useAction((job: () => Promise<void>) => job(), notify);

  const { run: load } = useAction(async (selectId?: string) => {
    const skills = ((await api.listSkills()) ?? []).map(normalizeSkill);
    setList(skills);
    statsRef.current?.({ skills: skills.length, assignments: skills.reduce((n, s) => n + s.agents.length, 0) });
    const want = selectId ?? state.current.draft?.id;
    const chosen = skills.find((s) => s.id === want) ?? skills[0];
    setDraft(chosen ? { ...chosen } : null);
    setPending([]);
  }, notify);

  useLoad(
    () => api.listSkills(),
    (raw) => {
      const skills = ((raw as unknown[] | null) ?? []).map(normalizeSkill);
      setList(skills);
      statsRef.current?.({ skills: skills.length, assignments: skills.reduce((n, s) => n + s.agents.length, 0) });
      setDraft(skills[0] ? { ...skills[0] } : null);
    },
    [],
    notify,
  );

  // Unsaved edits are never dropped without a question.
  const confirmDiscard = async () => {
    if (!state.current.dirty) return true;
    return dialog.confirm({
      title: "放弃未保存的修改",
      message: `技能「${state.current.draft?.name ?? ""}」还有未保存的修改，继续会丢失这些修改。`,
      confirmText: "放弃修改",
      danger: true,
    });
  };
  const guard = useLatest(confirmDiscard);
  useEffect(() => setLeaveGuard(() => guard.current()), [guard]);

  const replaceSaved = (raw: unknown) => {
    const s = normalizeSkill(raw);
    setDraft({ ...s });
    setList((l) => {
      const next = l.map((x) => (x.id === s.id ? s : x));
      statsRef.current?.({ skills: next.length, assignments: next.reduce((n, x) => n + x.agents.length, 0) });
      return next;
    });
  };

  const select = async (s: SkillView) => {
    if (s.id === draft?.id && !dirty) return;
    if (!(await confirmDiscard())) return;
    setDraft({ ...s });
    setPending([]);
  };

  const create = async () => {
    if (!(await confirmDiscard())) return;
    setDraft(newSkillDraft());
    setPending([]);
  };

  const patch = (change: Partial<SkillView>) => setDraft((d) => (d ? { ...d, ...change } : d));

  const save = async () => {
    if (!draft) return;
    if (!draft.name.trim()) {
      notify("info", "技能名称不能为空");
      return;
    }
    await work(async () => {
      const saved = normalizeSkill(await api.saveSkill(draft));
      let added = 0;
      const waiting = [...pending];
      for (const file of waiting) {
        try {
          await api.attachSkillFile(saved.id, file.path);
          added++;
          setPending((p) => p.filter((x) => x.path !== file.path));
        } catch (e) {
          notify("error", `技能已保存，但附件「${file.name}」添加失败：${errorText(e)}`);
          break;
        }
      }
      notify("ok", added ? `已保存技能「${saved.name}」，并添加 ${added} 个附件` : `已保存技能「${saved.name}」`);
      await load(saved.id);
      await onRefresh();
    });
  };

  const remove = async () => {
    if (!draft?.id) return;
    const ok = await dialog.confirm({
      title: "删除技能",
      message: `删除「${draft.name}」？目录会移动到 backups，不会永久删除。`,
      confirmText: "删除",
      danger: true,
    });
    if (!ok) return;
    const id = draft.id;
    await work(async () => {
      await api.deleteSkill(id);
      notify("ok", "技能已删除");
      setDraft(null);
      await load("");
      await onRefresh();
    });
  };

  const { run: toggleAgent } = useAction(async (agentId: string) => {
    if (!draft) return;
    if (!draft.id) {
      notify("info", "先保存技能，再分配给 Agent");
      return;
    }
    replaceSaved(await api.assignSkillAgent(draft.id, agentId, !draft.agents.includes(agentId)));
    await onRefresh();
  }, notify);

  const addFiles = async (directory: boolean) => {
    if (!draft) return;
    let paths: string[];
    try {
      paths = pickedPaths(
        await openDialog(directory ? { directory: true, multiple: false, title: "选择技能附件文件夹" } : { multiple: true, title: "选择技能附件" }),
      );
    } catch (e) {
      notify("error", errorText(e));
      return;
    }
    if (!paths.length) return;
    if (!draft.id) {
      const r = addPending(pending, paths, directory);
      setPending(r.pending);
      notify("ok", directory ? `已选择文件夹「${lastComponent(paths[0])}」，保存技能后会自动复制到技能目录` : `已选择 ${paths.length} 个附件，保存技能后会自动复制到技能目录`);
      return;
    }
    const id = draft.id;
    await work(async () => {
      let last: unknown = null;
      for (const p of paths) last = await api.attachSkillFile(id, p);
      // Only the files are taken from the answer: the user's unsaved text stays.
      const saved = normalizeSkill(last);
      setList((l) => l.map((x) => (x.id === saved.id ? saved : x)));
      setDraft((d) => (d && d.id === saved.id ? { ...d, files: saved.files } : d));
      notify("ok", directory ? `已添加文件夹「${lastComponent(paths[0])}」` : `已添加 ${paths.length} 个附件`);
      await onRefresh();
    });
  };

  const { run: removeFile } = useAction(async (f: SkillFile) => {
    if (!draft?.id) return;
    const ok = await dialog.confirm({
      title: "删除技能附件",
      message: `删除附件「${f.name}」？文件会移动到 backups，不会永久删除。`,
      confirmText: "删除",
      danger: true,
    });
    if (!ok) return;
    const saved = normalizeSkill(await api.removeSkillFile(draft.id, f.name));
    setList((l) => l.map((x) => (x.id === saved.id ? saved : x)));
    setDraft((d) => (d && d.id === saved.id ? { ...d, files: saved.files } : d));
    notify("ok", "附件已删除");
  }, notify);

  const open = (f: SkillFile) => {
    (f.isDir ? api.openPath(f.path) : api.openFile(f.path)).catch((e) => notify("error", errorText(e)));
  };

  const input = useAttachmentInput((added) => setDraft((d) => (d ? { ...d, content: appendAttachmentLinks(d.content, added) } : d)), notify, "skill-editor");
  const textarea = useRef<HTMLTextAreaElement>(null);
  const names = (ids: string[]) => ids.map((id) => agents.find((a) => a.id === id)?.name ?? id);

  return (
    <div className="library-page skills-page">
      <div className="library-toolbar">
        <span className="muted">技能是 SKILL.md 指令包；分配给 Agent 后进入常驻技能索引，正文按需读取</span>
        <button
          className="btn sm"
          onClick={() =>
            void (async () => {
              if (await confirmDiscard()) await load();
            })()
          }
        >
          <RefreshCw size={13} /> 刷新
        </button>
      </div>
      <div className="skills-layout">
        <div className="panel">
          <div className="panel-head">
            <div className="panel-title">技能库</div>
            <button className="icon-btn" data-tip="新建技能" aria-label="新建技能" onClick={() => void create()}>
              <Plus size={15} />
            </button>
          </div>
          <div className="panel-body">
            <div className="section-head">
              技能 <span className="chip">{list.length}</span>
            </div>
            <div className="skill-list">
              {list.map((s) => (
                <button
                  key={s.id}
                  data-skill-id={s.id}
                  className={`skill-item${draft?.id === s.id ? " active" : ""}`}
                  data-tip={s.agents.length ? `使用中的 Agent：${names(s.agents).join("、")}` : "尚未分配给任何 Agent"}
                  onClick={() => void select(s)}
                >
                  <span className="skill-item-name">{s.name}</span>
                  <span className="skill-item-sub">
                    {s.agents.length} 个 Agent · {s.description || "无描述"}
                  </span>
                  <span className="skill-icons">
                    {s.agents.length === 0
                      ? "未分配给 Agent"
                      : s.agents.slice(0, 6).map((id) => <AgentAvatar key={id} id={id} name={names([id])[0]} size={16} />)}
                    {s.agents.length > 6 && `+${s.agents.length - 6}`}
                  </span>
                </button>
              ))}
            </div>
          </div>
        </div>
        <div className="panel skill-editor">
          {!draft ? (
            <div className="panel-body muted">选择左侧技能，或新建一条。</div>
          ) : (
            <>
              <div className="panel-head">
                <div className="panel-title">{draft.id ? `编辑技能 · ${draft.name}` : "新建技能"}</div>
                {dirty && <span className="chip warn">未保存</span>}
                {draft.id && (
                  <>
                    <button className="btn sm" data-tip="在文件管理器中打开技能目录（SKILL.md 与附件）" onClick={() => api.openPath(draft.path.replace(/[\\/][^\\/]*$/, "")).catch((e) => notify("error", errorText(e)))}>
                      <FolderOpen size={13} /> 打开位置
                    </button>
                    <button className="btn sm danger" disabled={busy} onClick={() => void remove()}>
                      <Trash2 size={13} /> 删除
                    </button>
                  </>
                )}
                <button className="btn sm primary" disabled={busy || !dirty} data-tip={dirty ? undefined : "没有未保存的修改"} onClick={() => void save()}>
                  {busy ? "保存中…" : "保存"}
                </button>
              </div>
              <div className="panel-body">
                <label className="field">
                  <span className="field-label">名称</span>
                  <input className="input" name="skillName" value={draft.name} onChange={(e) => patch({ name: e.target.value })} />
                </label>
                <label className="field">
                  <span className="field-label">何时使用</span>
                  <input className="input" name="skillTriggers" placeholder="例如：需要写发布说明、做代码审查时" value={draft.triggers} onChange={(e) => patch({ triggers: e.target.value })} />
                </label>
                <label className="field">
                  <span className="field-label">一句话描述</span>
                  <input className="input" name="skillDescription" placeholder="给 Agent 看的技能索引说明" value={draft.description} onChange={(e) => patch({ description: e.target.value })} />
                </label>
                <div className="field">
                  <span className="field-label">分配给 Agent</span>
                  <div className="skill-agents">
                    {installed.map((a) => {
                      const on = draft.agents.includes(a.id);
                      return (
                        <button
                          key={a.id}
                          data-agent-id={a.id}
                          className={`chip-btn skill-agent-chip${on ? " active" : ""}`}
                          data-tip={!draft.id ? "先保存技能" : on ? "取消分配" : "分配给该 Agent"}
                          onClick={() => void toggleAgent(a.id)}
                        >
                          <AgentAvatar id={a.id} name={a.name} size={16} /> {a.name}
                        </button>
                      );
                    })}
                  </div>
                </div>
                <div className="field">
                  <span className="field-label">附件（模板 / 示例 / 脚本）</span>
                  <div className="skill-files">
                    {draft.files.map((f) => (
                      <div key={f.path} className="skill-file">
                        <Paperclip size={12} />
                        <button className="skill-file-name" data-tip={f.path} onClick={() => open(f)}>
                          {f.name}
                        </button>
                        <span className="muted">
                          {f.isDir ? "文件夹 · " : ""}
                          {fileSize(f.size)}
                        </span>
                        <button className="icon-btn" data-tip="删除附件" aria-label="删除附件" onClick={() => void removeFile(f)}>
                          <Trash2 size={12} />
                        </button>
                      </div>
                    ))}
                    {pending.map((f) => (
                      <div key={f.path} className="skill-file pending">
                        <Paperclip size={12} />
                        <span className="skill-file-name" data-tip={f.path}>
                          {f.name}
                        </span>
                        <span className="chip warn">{f.isDir ? "文件夹 · 待保存" : "待保存"}</span>
                        <button
                          className="icon-btn"
                          data-tip="移除附件"
                          aria-label="移除附件"
                          onClick={() => {
                            setPending((p) => p.filter((x) => x.path !== f.path));
                            notify("info", `已移除待保存附件：${f.name}`);
                          }}
                        >
                          <X size={12} />
                        </button>
                      </div>
                    ))}
                    {draft.files.length === 0 && pending.length === 0 && (
                      <div className="muted">还没有附件。新建技能时也可以先选附件，保存后自动复制到技能目录；Agent 按索引里的路径读取。</div>
                    )}
                  </div>
                  <div className="settings-actions">
                    <button className="btn sm" disabled={busy} onClick={() => void addFiles(false)}>
                      添加文件
                    </button>
                    <button className="btn sm" disabled={busy} onClick={() => void addFiles(true)}>
                      添加文件夹
                    </button>
                  </div>
                </div>
                <label className="field">
                  <span className="field-label">SKILL.md 内容</span>
                  <textarea
                    ref={textarea}
                    className={`textarea skill-textarea${input.dragging ? " drop-active" : ""}`}
                    name="skillContent"
                    placeholder="SKILL.md 内容…（可粘贴或拖入图片、md 等附件）"
                    value={draft.content}
                    onChange={(e) => patch({ content: e.target.value })}
                    {...input.zoneProps}
                    onPaste={input.onPaste}
                    onDragOver={input.onDragOver}
                    onDragLeave={input.onDragLeave}
                    onDrop={input.onDrop}
                  />
                </label>
                <div className="editor-foot">
                  <span>{draft.content.length} 字符</span>
                  <span>{dirty ? "修改尚未保存" : "已保存"}</span>
                  {draft.id && <span className="mono">{draft.path}</span>}
                </div>
              </div>
            </>
          )}
        </div>
      </div>
    </div>
  );
}
