// The project and ledger actions the pages share: register, rename and remove a
// project, delete a ledger entry with undo. Removals show at once in the held snapshot
// and are put back when the native side refuses them.

import { useCallback, useMemo, type RefObject } from "react";
import { openDialog } from "../api/bridge";
import { api } from "../api/native";
import type { LedgerEntry, Project, Snapshot } from "../api/types";
import { useDialog } from "../components/DialogProvider";
import type { Notify } from "../components/ToastStack";
import { touchRecentProject } from "../lib/recent";
import { useAction } from "../lib/useAsync";

export interface ProjectActionDeps {
  notify: Notify;
  refresh: () => Promise<void>;
  snapshotRef: RefObject<Snapshot | null>;
  patchSnapshot: (change: (s: Snapshot) => Snapshot) => void;
  /** After a project is registered: select it, then show the projects page. */
  onRegistered: (projectId: string) => void;
  onShowProjects: () => void;
}

export function useProjectActions({ notify, refresh, snapshotRef, patchSnapshot, onRegistered, onShowProjects }: ProjectActionDeps) {
  const dialog = useDialog();

  // useAction's run keeps its identity, as the shell's actions must.
  const { run: addProject } = useAction(async () => {
    const picked = await openDialog({ directory: true, multiple: false, title: "选择要登记到 Palimar 的项目目录" });
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (!path) return;
    const project = await api.addProject(path);
    touchRecentProject(project.id);
    notify("ok", `已登记项目 ${project.name}`);
    onRegistered(project.id);
    await refresh();
    onShowProjects();
  }, notify);
  const onAddProject = useCallback(async () => void (await addProject()), [addProject]);

  const { run: saveLabel } = useAction(async (project: Project, alias: string, note: string) => {
    await api.updateProjectLabel(project.id, alias, note);
    notify("ok", "项目名称/备注已更新");
    await refresh();
  }, notify);

  const onRenameProject = useCallback(
    async (project: Project) => {
      const alias = await dialog.prompt({
        title: "项目显示名称",
        message: "只改界面显示，不改磁盘目录，也不会断开账本/待办关联。留空恢复文件夹名。",
        defaultValue: project.alias ?? "",
        placeholder: project.name,
        confirmText: "下一步",
        allowEmpty: true,
      });
      if (alias === null) return;
      const note = await dialog.prompt({
        title: "项目备注",
        message: "例如：客户、版本、用途。留空可清除。",
        defaultValue: project.note ?? "",
        placeholder: "这个项目是做什么的",
        confirmText: "保存",
        allowEmpty: true,
      });
      if (note === null) return;
      await saveLabel(project, alias.trim(), note.trim());
    },
    [dialog, saveLabel],
  );

  // The entry is back in the list at once; the reload after a refused restore takes it out again.
  const { run: restoreEntry } = useAction(async (removed: LedgerEntry) => {
    patchSnapshot((s) => (s.entries.some((e) => e.id === removed.id) ? s : { ...s, entries: [...s.entries, removed] }));
    try {
      await api.restoreEntry(removed);
      notify("ok", "已恢复");
      await refresh();
    } catch (e) {
      await refresh();
      throw e;
    }
  }, notify);

  // A refused deletion puts the entry back where it was.
  const { run: deleteEntry } = useAction(async (entryId: string, old: LedgerEntry | undefined, index: number) => {
    try {
      const removed = await api.deleteEntry(entryId);
      const undo = removed ? { label: "撤销", onClick: () => void restoreEntry(removed) } : undefined;
      notify("ok", "记录已删除", undo);
      await refresh();
    } catch (e) {
      if (old) {
        patchSnapshot((s) => {
          if (s.entries.some((x) => x.id === old.id)) return s;
          const list = [...s.entries];
          list.splice(Math.min(Math.max(index, 0), list.length), 0, old);
          return { ...s, entries: list };
        });
      }
      throw e;
    }
  }, notify);

  const onDeleteEntry = useCallback(
    async (entryId: string) => {
      const ok = await dialog.confirm({
        title: "删除账本记录",
        message: "删除这条账本记录？会先备份 ledger.jsonl，4 秒内可撤销。",
        confirmText: "删除",
        danger: true,
      });
      if (!ok) return;
      const entries = snapshotRef.current?.entries ?? [];
      const index = entries.findIndex((e) => e.id === entryId);
      const old = entries[index];
      patchSnapshot((s) => ({ ...s, entries: s.entries.filter((e) => e.id !== entryId) }));
      await deleteEntry(entryId, old, index);
    },
    [dialog, patchSnapshot, deleteEntry, snapshotRef],
  );

  // A refused removal brings the panel back.
  const { run: removeProject } = useAction(async (project: Project) => {
    try {
      await api.removeProject(project.id);
      await refresh();
    } catch (e) {
      patchSnapshot((s) => (s.projects.some((p) => p.id === project.id) ? s : { ...s, projects: [project, ...s.projects] }));
      throw e;
    }
  }, notify);

  const onRemoveProject = useCallback(
    async (project: Project) => {
      const ok = await dialog.confirm({
        title: "移除项目面板",
        message: `从 Palimar 移除「${project.alias || project.name}」？\n\n只移除登记和面板，不删除磁盘文件；会同步移除注入的契约段落和人设规则文件；账本历史会先备份再清理。`,
        confirmText: "移除面板",
      });
      if (!ok) return;
      patchSnapshot((s) => ({ ...s, projects: s.projects.filter((p) => p.id !== project.id) }));
      notify("ok", "已移除项目面板，磁盘文件未改动");
      await removeProject(project);
    },
    [dialog, notify, patchSnapshot, removeProject],
  );

  return useMemo(
    () => ({ onAddProject, onRenameProject, onDeleteEntry, onRemoveProject }),
    [onAddProject, onRenameProject, onDeleteEntry, onRemoveProject],
  );
}
