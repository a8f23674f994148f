import { RefreshCw } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { appendAttachmentLinks } from "../../attachments/dropZones";
import { useAttachmentInput } from "../../attachments/useAttachmentInput";
import { errorText, openDialog } from "../../api/bridge";
import { api } from "../../api/native";
import type { DetectedAgent } from "../../api/types";
import { UNIVERSAL_ID } from "../../components/contractChoice";
import { useDialog } from "../../components/DialogProvider";
import type { Notify } from "../../components/ToastStack";
import { useAction, useLoad } from "../../lib/useAsync";
import { useLatest } from "../../lib/useLatest";
import { setLeaveGuard } from "../../shell/leaveGuard";
import { SkillEditor } from "./SkillEditor";
import { SkillList } from "./SkillList";
import { addPending, lastComponent, newSkillDraft, normalizeSkill, skillDirty, type SkillFile, type SkillView } from "./skillModel";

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

  const { run: pick } = useAction(
    (directory: boolean) => openDialog(directory ? { directory: true, multiple: false, title: "选择技能附件文件夹" } : { multiple: true, title: "选择技能附件" }),
    notify,
  );
  const addFiles = async (directory: boolean) => {
    if (!draft) return;
    const picked = await pick(directory);
    // A failed dialog has been toasted; a cancelled one picks nothing.
    if (picked === undefined) return;
    const paths = pickedPaths(picked);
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

  const { run: openPath } = useAction(api.openPath, notify);
  const { run: openEntry } = useAction((f: SkillFile) => (f.isDir ? api.openPath(f.path) : api.openFile(f.path)), notify);
  const open = (f: SkillFile) => void openEntry(f);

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
        <SkillList list={list} selectedId={draft?.id} names={names} select={(s) => void select(s)} create={() => void create()} />
        <SkillEditor
          draft={draft}
          dirty={dirty}
          busy={busy}
          installed={installed}
          pending={pending}
          patch={patch}
          save={() => void save()}
          remove={() => void remove()}
          toggleAgent={(id) => void toggleAgent(id)}
          openPath={(path) => void openPath(path)}
          open={open}
          removeFile={(f) => void removeFile(f)}
          dropPending={(f) => {
            setPending((p) => p.filter((x) => x.path !== f.path));
            notify("info", `已移除待保存附件：${f.name}`);
          }}
          addFiles={(directory) => void addFiles(directory)}
          input={input}
          textarea={textarea}
        />
      </div>
    </div>
  );
}
