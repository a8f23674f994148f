import { useState } from "react";
import { errorText } from "../../api/bridge";
import { api } from "../../api/native";
import type { Project, SecretScanReport, Snapshot } from "../../api/types";
import { useDialog } from "../../components/DialogProvider";
import { parentDirectory } from "../../lib/paths";
import { useAction, useRowAction } from "../../lib/useAsync";
import { useShell } from "../../shell/context";
import type { PanelBusy, ProjectPanelProps } from "./ProjectPanel";

type PanelActions = Omit<ProjectPanelProps, "project" | "agents" | "usage" | "timing" | "busy" | "scan" | "scanError" | "onBrief" | "onInject" | "onDeleteFiles">;

/** What a project card's buttons do, each after its question, and which of them are running. */
export function useProjectPanelActions(s: Snapshot) {
  const p = useShell();
  const dialog = useDialog();
  const { notify, refresh } = p;
  const [scans, setScans] = useState<Record<string, SecretScanReport>>({});
  const [scanErrors, setScanErrors] = useState<Record<string, string>>({});
  const agentName = (id: string) => s.agents?.find((a) => a.id === id)?.name || id;

  // A project row's action, then the snapshot that shows its result.
  const { run } = useAction(async (work: () => Promise<unknown>) => {
    await work();
    await refresh();
  }, notify);
  // The same, with the row's button busy meanwhile; `run` has toasted any failure.
  const rowRun = (_key: string, work: () => Promise<unknown>) => run(work);
  const guarding = useRowAction(rowRun, notify);
  const pushing = useRowAction(rowRun, notify);
  // Keyed by project and agent: the card disables only the contract being removed.
  const removing = useRowAction(rowRun, notify);
  const scanning = useRowAction(async (id: string, name: string) => {
    try {
      const report = await api.scan(id);
      setScans((m) => ({ ...m, [id]: report }));
      setScanErrors((m) => ({ ...m, [id]: "" }));
      const hitCount = report?.hits?.length ?? 0;
      if (hitCount > 0) notify("error", `${name} 命中 ${hitCount} 处敏感内容`);
      else if (report?.incomplete) notify("error", `${name} 扫描未能完成：${report.incompleteReason || "原因未知"}`);
      else notify("ok", `${name} 扫描通过`);
      await refresh();
    } catch (e) {
      setScanErrors((m) => ({ ...m, [id]: errorText(e) }));
      throw e;
    }
  }, notify);

  const busyFor = (x: Project): PanelBusy => ({
    scanning: scanning.busy(x.id),
    guarding: guarding.busy(x.id),
    pushing: pushing.busy(x.id),
    removingContract: (agentId) => removing.busy(`${x.id}\n${agentId}`),
  });

  const actionsFor = (x: Project): PanelActions => {
    const name = x.alias || x.name;
    const asked = async (question: Parameters<typeof dialog.confirm>[0], then: () => Promise<unknown>) => {
      if (await dialog.confirm(question)) await then();
    };
    return {
      onOpenProgress: () => p.onOpenProgress(x.id),
      onOpenPath: p.onOpenPath,
      onAddTodo: () => p.onAddTodo(x.id),
      onRename: () => void p.onRenameProject(x),
      onRemovePanel: () => void p.onRemoveProject(x),
      onExport: () =>
        void run(async () => {
          const path = await api.exportProjectConversations(x.id);
          notify("ok", "已导出会话正文与账本附录，并打开导出目录");
          api.openPath(parentDirectory(String(path ?? ""))).catch(() => {});
        }),
      onExecutor: (agentId) =>
        void run(async () => {
          await api.setProjectExecutor(x.id, agentId || null);
          notify("ok", `「${name}」的任务将优先交给 ${agentName(agentId)}`);
        }),
      onScan: () => void scanning.run(x.id, name),
      onInstallGuard: () =>
        void asked(
          {
            title: "安装 Git 守卫",
            message: `将为「${name}」安装 pre-commit + pre-push 守卫。\n\n安装后：\n· 任何 Agent / 终端的大规模提交与密钥提交都会被阻断；\n· git push 只能在 Palimar 中通过「受控推送」执行，终端与其他 Agent 会被拒绝。\n\n继续安装？`,
            confirmText: "安装",
          },
          () => guarding.run(x.id, async () => notify("ok", (await api.installGuard(x.id))?.message ?? "")),
        ),
      onUninstallGuard: () =>
        void asked(
          {
            title: "移除 Git 守卫",
            message: `移除「${name}」的 Palimar Git 守卫？\npre-commit / pre-push 会被还原或删除，原有 hook 会恢复。`,
            confirmText: "移除",
            danger: true,
          },
          () => guarding.run(x.id, async () => notify("ok", (await api.uninstallGuard(x.id))?.message ?? "")),
        ),
      onPush: () =>
        void asked({ title: "受控推送", message: `将先扫描待推送的提交，再推送「${name}」到：\n${x.remote}\n\n继续？`, confirmText: "推送" }, () =>
          pushing.run(x.id, async () => {
            const r = await api.pushProject(x.id);
            notify(r?.ok ? "ok" : "error", r?.message ?? "");
          }),
        ),
      onRemoveContract: (agentId, agentLabel, file) =>
        void asked(
          {
            title: "移除记账契约",
            message: `移除「${agentLabel}」的记账契约？\n\n${file}\n\n如果多个 Agent 共享同一个文件（如 AGENTS.md），它们的契约会一起被移除。原文件会先备份。`,
            confirmText: "移除",
            danger: true,
          },
          () =>
            removing.run(`${x.id}\n${agentId}`, async () => {
              await api.removeContract(x.id, agentId);
              notify("ok", "已移除契约段落");
            }),
        ),
      onKeepContainer: () =>
        void asked(
          {
            title: "保留容器目录",
            message: `「${name}」包含多个子项目。允许后，所有子项目的改动会混在同一条账本与折线里。\n\n建议先移除，再分别登记子项目。仍然保留？`,
            confirmText: "仍然保留",
          },
          () =>
            run(async () => {
              await api.setContainerPolicy(x.id, true);
              notify("ok", "已允许容器目录；记账与注入恢复");
            }),
        ),
      onRemoveAllContracts: () =>
        void asked(
          {
            title: "移除已注入契约",
            message: `移除「${name}」里所有已注入的记账契约？\n原文件会先备份，之后这些 Agent 不会再自动记账。`,
            confirmText: "移除",
            danger: true,
          },
          () => run(async () => notify("ok", `已移除 ${await api.removeAllContracts(x.id)} 个 Agent 的契约`)),
        ),
    };
  };

  return { scans, scanErrors, busyFor, actionsFor };
}
