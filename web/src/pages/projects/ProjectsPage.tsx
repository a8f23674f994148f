import { FolderPlus, Radar, Sparkles, Undo2 } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { errorText } from "../../api/bridge";
import { api } from "../../api/native";
import type { Project, SecretScanReport, Snapshot } from "../../api/types";
import { ContractInjectDialog } from "../../components/ContractInjectDialog";
import { useDialog } from "../../components/DialogProvider";
import { ProjectFilterBar } from "../../components/ProjectFilterBar";
import { parentDirectory } from "../../lib/paths";
import { rowFor, type SortMode } from "../../lib/projectRows";
import { useAction } from "../../lib/useAsync";
import { useLatest } from "../../lib/useLatest";
import { useShell } from "../../shell/context";
import { filterAndSortProjects, outdatedContracts } from "./model";
import { ProjectBriefDialog } from "./ProjectBriefDialog";
import { ProjectPanel } from "./ProjectPanel";

interface PendingDelete {
  project: Project;
  until: number;
}

export function ProjectsPage({ snapshot: s, focusProjectId }: { snapshot: Snapshot; focusProjectId: string }) {
  const p = useShell();
  const dialog = useDialog();
  const { notify, refresh, patchSnapshot } = p;
  const [query, setQuery] = useState("");
  const [sortMode, setSortMode] = useState<SortMode>("default");
  const [agentFilter, setAgentFilter] = useState("");
  const [scans, setScans] = useState<Record<string, SecretScanReport>>({});
  const [scanErrors, setScanErrors] = useState<Record<string, string>>({});
  const [scanning, setScanning] = useState<Set<string>>(new Set());
  const [guarding, setGuarding] = useState<Set<string>>(new Set());
  const [pushing, setPushing] = useState<Set<string>>(new Set());
  const [removingContract, setRemovingContract] = useState<Record<string, string>>({});
  const [pending, setPending] = useState<PendingDelete | null>(null);
  const [now, setNow] = useState(Date.now());
  const [briefFor, setBriefFor] = useState<Project | null>(null);
  const [injectFor, setInjectFor] = useState<Project | null>(null);
  const pendingRef = useLatest(pending);

  const mark = (set: React.Dispatch<React.SetStateAction<Set<string>>>, id: string, on: boolean) =>
    set((old) => {
      const next = new Set(old);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });

  const restore = useCallback(
    (project: Project) => patchSnapshot((x) => (x.projects.some((y) => y.id === project.id) ? x : { ...x, projects: [project, ...x.projects] })),
    [patchSnapshot],
  );

  // Focus a project the shell asked for; the card may not be drawn yet.
  useEffect(() => {
    if (!focusProjectId) return;
    let tries = 0;
    let timer: ReturnType<typeof setTimeout>;
    const look = () => {
      const el = document.querySelector<HTMLElement>(`.project-panel[data-project-id="${CSS.escape(focusProjectId)}"]`);
      if (el) {
        el.scrollIntoView({ behavior: "smooth", block: "center" });
        el.classList.add("project-flash");
        setTimeout(() => el.classList.remove("project-flash"), 1800);
      } else if (tries++ < 30) timer = setTimeout(look, 70);
    };
    timer = setTimeout(look, 60);
    return () => clearTimeout(timer);
  }, [focusProjectId]);

  const executeTrash = useCallback(
    async (job: PendingDelete) => {
      try {
        const message = await api.trashProject(job.project.id, true);
        notify("ok", String(message ?? ""));
        await refresh();
      } catch (e) {
        restore(job.project);
        notify("error", errorText(e));
      }
    },
    [notify, refresh, restore],
  );

  // Leaving the page keeps the promise the banner made: the deletion is sent at once,
  // as a second deletion sends the first (the countdown dies with the page).
  const executeTrashRef = useLatest(executeTrash);
  useEffect(
    () => () => {
      const job = pendingRef.current;
      if (job) void executeTrashRef.current(job);
    },
    [pendingRef, executeTrashRef],
  );

  // The delayed deletion: a countdown, then trash_project.
  useEffect(() => {
    if (!pending) return;
    const tick = setInterval(() => setNow(Date.now()), 200);
    const fire = setTimeout(() => {
      const job = pendingRef.current;
      if (!job || job !== pending) return;
      setPending(null);
      void executeTrash(job);
    }, Math.max(0, pending.until - Date.now()));
    return () => {
      clearInterval(tick);
      clearTimeout(fire);
    };
  }, [pending, pendingRef, executeTrash]);

  // A project row's action, then the snapshot that shows its result.
  const { run } = useAction(async (work: () => Promise<unknown>) => {
    await work();
    await refresh();
  }, notify);

  const projects = s.projects ?? [];
  const list = filterAndSortProjects(s, query, agentFilter, sortMode).filter((x) => x.id !== pending?.project.id);
  const outdated = outdatedContracts(projects);
  const outdatedCount = projects.reduce((n, x) => n + (x.injected ?? []).filter((i) => i.outdated).length, 0);
  const agentName = (id: string) => s.agents?.find((a) => a.id === id)?.name || id;

  const upgrade = async () => {
    const ok = await dialog.confirm({
      title: "升级旧版契约",
      message: `将升级 ${outdatedCount} 个旧版契约。每个文件会先备份，再替换其中的契约段落；文件其余内容保持不变。`,
      confirmText: "升级",
    });
    if (!ok) return;
    await upgradeAll(outdated);
  };
  const { busy: upgrading, run: upgradeAll } = useAction(async (items: typeof outdated) => {
    let upgraded = 0;
    for (const item of items) {
      await api.injectContract(item.projectId, item.agentIds, false);
      upgraded += item.agentIds.length;
    }
    notify("ok", `已升级 ${upgraded} 个契约`);
    await refresh();
  }, notify);

  const panelFor = (x: Project) => {
    const name = x.alias || x.name;
    return (
      <ProjectPanel
        key={x.id}
        project={x}
        agents={s.agents ?? []}
        usage={rowFor(s.usage ?? [], x, projects)}
        timing={rowFor(s.timing ?? [], x, projects)}
        scan={scans[x.id]}
        scanError={scanErrors[x.id]}
        busy={{ scanning: scanning.has(x.id), guarding: guarding.has(x.id), pushing: pushing.has(x.id), removingContract: removingContract[x.id] ?? "" }}
        onOpenProgress={() => p.onOpenProgress(x.id)}
        onOpenPath={p.onOpenPath}
        onAddTodo={() => p.onAddTodo(x.id)}
        onRename={() => void p.onRenameProject(x)}
        onBrief={() => setBriefFor(x)}
        onInject={() => setInjectFor(x)}
        onExport={() =>
          void run(async () => {
            const path = await api.exportProjectConversations(x.id);
            notify("ok", "已导出会话正文与账本附录，并打开导出目录");
            api.openPath(parentDirectory(String(path ?? ""))).catch(() => {});
          })
        }
        onExecutor={(agentId) =>
          void run(async () => {
            await api.setProjectExecutor(x.id, agentId || null);
            notify("ok", `「${name}」的任务将优先交给 ${agentName(agentId)}`);
          })
        }
        onScan={async () => {
          mark(setScanning, x.id, true);
          try {
            const report = await api.scan(x.id);
            setScans((m) => ({ ...m, [x.id]: report }));
            setScanErrors((m) => ({ ...m, [x.id]: "" }));
            const hitCount = report?.hits?.length ?? 0;
            if (hitCount > 0) notify("error", `${name} 命中 ${hitCount} 处敏感内容`);
            else if (report?.incomplete) notify("error", `${name} 扫描未能完成：${report.incompleteReason || "原因未知"}`);
            else notify("ok", `${name} 扫描通过`);
            await refresh();
          } catch (e) {
            setScanErrors((m) => ({ ...m, [x.id]: errorText(e) }));
            notify("error", errorText(e));
          } finally {
            mark(setScanning, x.id, false);
          }
        }}
        onInstallGuard={async () => {
          const ok = await dialog.confirm({
            title: "安装 Git 守卫",
            message: `将为「${name}」安装 pre-commit + pre-push 守卫。\n\n安装后：\n· 任何 Agent / 终端的大规模提交与密钥提交都会被阻断；\n· git push 只能在 Palimar 中通过「受控推送」执行，终端与其他 Agent 会被拒绝。\n\n继续安装？`,
            confirmText: "安装",
          });
          if (!ok) return;
          mark(setGuarding, x.id, true);
          await run(async () => notify("ok", (await api.installGuard(x.id))?.message ?? ""));
          mark(setGuarding, x.id, false);
        }}
        onUninstallGuard={async () => {
          const ok = await dialog.confirm({
            title: "移除 Git 守卫",
            message: `移除「${name}」的 Palimar Git 守卫？\npre-commit / pre-push 会被还原或删除，原有 hook 会恢复。`,
            confirmText: "移除",
            danger: true,
          });
          if (!ok) return;
          mark(setGuarding, x.id, true);
          await run(async () => notify("ok", (await api.uninstallGuard(x.id))?.message ?? ""));
          mark(setGuarding, x.id, false);
        }}
        onPush={async () => {
          const ok = await dialog.confirm({
            title: "受控推送",
            message: `将先扫描待推送的提交，再推送「${name}」到：\n${x.remote}\n\n继续？`,
            confirmText: "推送",
          });
          if (!ok) return;
          mark(setPushing, x.id, true);
          await run(async () => {
            const r = await api.pushProject(x.id);
            notify(r?.ok ? "ok" : "error", r?.message ?? "");
          });
          mark(setPushing, x.id, false);
        }}
        onRemoveContract={async (agentId, agentLabel, file) => {
          const ok = await dialog.confirm({
            title: "移除记账契约",
            message: `移除「${agentLabel}」的记账契约？\n\n${file}\n\n如果多个 Agent 共享同一个文件（如 AGENTS.md），它们的契约会一起被移除。原文件会先备份。`,
            confirmText: "移除",
            danger: true,
          });
          if (!ok) return;
          setRemovingContract((m) => ({ ...m, [x.id]: agentId }));
          await run(async () => {
            await api.removeContract(x.id, agentId);
            notify("ok", "已移除契约段落");
          });
          setRemovingContract((m) => ({ ...m, [x.id]: "" }));
        }}
        onKeepContainer={async () => {
          const ok = await dialog.confirm({
            title: "保留容器目录",
            message: `「${name}」包含多个子项目。允许后，所有子项目的改动会混在同一条账本与折线里。\n\n建议先移除，再分别登记子项目。仍然保留？`,
            confirmText: "仍然保留",
          });
          if (!ok) return;
          await run(async () => {
            await api.setContainerPolicy(x.id, true);
            notify("ok", "已允许容器目录；记账与注入恢复");
          });
        }}
        onRemoveAllContracts={async () => {
          const ok = await dialog.confirm({
            title: "移除已注入契约",
            message: `移除「${name}」里所有已注入的记账契约？\n原文件会先备份，之后这些 Agent 不会再自动记账。`,
            confirmText: "移除",
            danger: true,
          });
          if (!ok) return;
          await run(async () => notify("ok", `已移除 ${await api.removeAllContracts(x.id)} 个 Agent 的契约`));
        }}
        onRemovePanel={() => void p.onRemoveProject(x)}
        onDeleteFiles={async () => {
          const ok = await dialog.confirm({
            title: "删除项目文件",
            message: `把「${name}」的整个目录移入回收站？\n\n会先同步移除注入的契约段落和人设规则文件；账本历史先备份再清理；目录可从回收站还原。`,
            confirmText: "删除文件",
            danger: true,
          });
          if (!ok) return;
          // A second deletion sends the first one at once rather than dropping it.
          if (pendingRef.current) void executeTrash(pendingRef.current);
          patchSnapshot((m) => ({ ...m, projects: m.projects.filter((y) => y.id !== x.id) }));
          setNow(Date.now());
          setPending({ project: x, until: Date.now() + 4000 });
        }}
      />
    );
  };

  const seconds = pending ? Math.max(0, Math.ceil((pending.until - now) / 1000)) : 0;
  return (
    <div className="projects-page">
      <div className="projects-toolbar">
        <button className="btn" onClick={p.onDiscover}>
          <Radar size={14} />
          自动发现项目
        </button>
        <button className="btn primary" onClick={() => void p.onAddProject()}>
          <FolderPlus size={14} />
          添加项目目录
        </button>
        {outdatedCount > 0 && (
          <div
            className="upgrade-group"
            data-tip="新版契约会要求 Agent 在会话开始时读取 Inbox 里的项目指令与待办，并把 todo_update 写回账本；升级前会先备份文件。"
          >
            <span className="chip warn">{outdatedCount} 个旧版契约</span>
            <button className="btn sm" disabled={upgrading} onClick={upgrade}>
              <Sparkles size={13} />
              {upgrading ? "升级中…" : "一键升级"}
            </button>
          </div>
        )}
      </div>
      <ProjectFilterBar
        query={query}
        onQuery={setQuery}
        sortMode={sortMode}
        onSortMode={setSortMode}
        agents={s.agents ?? []}
        agentFilter={agentFilter}
        onAgentFilter={setAgentFilter}
        onOpenPath={p.onOpenPath}
      />
      {pending && (
        <div className="delete-countdown">
          <div>
            <strong>「{pending.project.alias || pending.project.name}」将在 {seconds} 秒后移入项目垃圾桶</strong>
            <div className="muted">项目目录会移入回收站（可还原）；账本历史先备份再删除。</div>
          </div>
          <button
            className="btn sm"
            onClick={() => {
              const job = pending;
              setPending(null);
              restore(job.project);
            }}
          >
            <Undo2 size={13} />
            撤回
          </button>
        </div>
      )}
      {projects.length === 0 ? (
        <div className="empty">
          <div className="empty-icon">
            <FolderPlus size={22} />
          </div>
          <h3>登记第一个项目</h3>
          <p>
            Palimar 只会向你登记的项目注入契约、安装守卫、写入账本记录。自动发现只读取各 Agent 会话里记录的工作目录，不做全盘扫描；也可以手动选择目录。
          </p>
          <div className="row">
            <button className="btn" onClick={p.onDiscover}>
              自动发现项目
            </button>
            <button className="btn primary" onClick={() => void p.onAddProject()}>
              手动选择目录
            </button>
          </div>
        </div>
      ) : list.length === 0 ? (
        <div className="empty">
          <h3>没有匹配的项目</h3>
          <p>试试项目名、显示名、路径或项目内文件名；也可以清空 Agent 筛选。</p>
        </div>
      ) : (
        <div className="project-list">{list.map(panelFor)}</div>
      )}
      {injectFor && (
        <ContractInjectDialog project={injectFor} agents={s.agents ?? []} notify={notify} onClose={() => setInjectFor(null)} onDone={refresh} />
      )}
      {briefFor && <ProjectBriefDialog project={briefFor} notify={notify} onClose={() => setBriefFor(null)} onSaved={() => void refresh()} />}
    </div>
  );
}
