import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { DRAG_DROP_EVENT, errorText, listen, openDialog } from "../api/bridge";
import { api } from "../api/native";
import { normalizeSnapshot } from "../api/snapshot";
import type { LedgerEntry, Project, Snapshot } from "../api/types";
import { DropZoneRegistry } from "../attachments/dropZones";
import { DetailDialog } from "../components/DetailDialog";
import { useDialog } from "../components/DialogProvider";
import { ToastStack, type Notify, type ToastItem } from "../components/ToastStack";
import { homeFromLedgerPath, setHomeDir } from "../lib/paths";
import { touchRecentProject } from "../lib/recent";
import { DELAY, SnapshotRefresher } from "../lib/refresh";
import { readText, writeText } from "../lib/storage";
import { OverviewPage } from "../pages/overview/OverviewPage";
import { PlaceholderPage } from "../pages/PlaceholderPage";
import { ProjectsPage } from "../pages/projects/ProjectsPage";
import { SettingsPage } from "../pages/settings/SettingsPage";
import { setWindowThemeFromStore } from "../theme/windowTheme";
import { LoadingScreen } from "./LoadingScreen";
import { contentClass, pageTitles, type PageId } from "./navigation";
import { ScrollJumpButtons } from "./ScrollJumpButtons";
import { Sidebar } from "./Sidebar";
import { Topbar } from "./Topbar";

const SIDEBAR_KEY = "sidebar-hidden.v1";

/** What the shell hands every page. */
export interface ShellProps {
  snapshot: Snapshot;
  refresh: () => Promise<void>;
  notify: Notify;
  onNavigate: (page: PageId) => void;
  onOpenPath: (path: string) => void;
  onAddProject: () => Promise<void>;
  onDiscover: () => void;
  onAddTodo: (projectId: string) => void;
  onRenameProject: (project: Project) => Promise<void>;
  onRemoveProject: (project: Project) => Promise<void>;
  onDeleteEntry: (entryId: string) => Promise<void>;
  onOpenProject: (projectId: string) => void;
  onOpenProgress: (projectId: string) => void;
  onSelectProject: (projectId: string) => void;
  patchSnapshot: (change: (s: Snapshot) => Snapshot) => void;
  focusProjectId: string;
  selectedProjectId: string;
}

export function AppShell() {
  const dialog = useDialog();
  const [snapshot, setSnapshot] = useState<Snapshot | null>(null);
  const [page, setPage] = useState<PageId>("overview");
  const [refreshing, setRefreshing] = useState(false);
  const [loadError, setLoadError] = useState("");
  const [toasts, setToasts] = useState<ToastItem[]>([]);
  const [sidebarHidden, setSidebarHidden] = useState(() => readText(SIDEBAR_KEY) === "1");
  const [selectedProjectId, setSelectedProjectId] = useState("");
  const [focusProjectId, setFocusProjectId] = useState("");
  const snapshotRef = useRef<Snapshot | null>(null);
  snapshotRef.current = snapshot;
  const selectedRef = useRef("");
  selectedRef.current = selectedProjectId;

  const toastId = useRef(0);
  const notify: Notify = useCallback((kind, message, action) => {
    const id = ++toastId.current;
    setToasts((t) => [...t, { id, kind, message, action, duration: 4000 }]);
    setTimeout(() => setToasts((t) => t.filter((x) => x.id !== id)), 4150);
  }, []);
  const closeToast = useCallback((id: number) => setToasts((t) => t.filter((x) => x.id !== id)), []);

  const load = useCallback(async () => {
    setRefreshing(true);
    try {
      const s = normalizeSnapshot(await api.snapshot());
      setHomeDir(homeFromLedgerPath(s?.ledgerPath ?? ""));
      setSnapshot(s);
      setLoadError("");
      if (!selectedRef.current && s?.projects?.length) setSelectedProjectId(s.projects[0].id);
    } catch (e) {
      setLoadError(errorText(e));
    } finally {
      setRefreshing(false);
    }
  }, []);
  const loadRef = useRef(load);
  loadRef.current = load;
  const refresherRef = useRef<SnapshotRefresher | null>(null);
  const refresh = useCallback(() => refresherRef.current?.refresh() ?? Promise.resolve(), []);

  useEffect(() => {
    // Created here, not in render, so a remount (strict mode) gets a live one.
    const refresher = new SnapshotRefresher(() => loadRef.current());
    refresherRef.current = refresher;
    void refresher.refresh();
    setWindowThemeFromStore();
    const offs: Promise<() => void>[] = [
      listen("ledger-changed", () => refresher.trigger(DELAY.ledgerChanged)),
      listen("chat-activity", () => refresher.trigger(DELAY.chatActivity)),
      listen("second-instance", () => notify("ok", "Palimar 已在运行，已切换到当前窗口")),
      listen("todo-done", (p) => {
        const t = (p ?? {}) as { project?: string; content?: string };
        notify("ok", `待办完成：${t.project ?? ""} · ${t.content ?? ""}`);
        void refresher.refresh();
      }),
      listen("todo-supervised-done", (p) => {
        const t = (p ?? {}) as { project?: string; content?: string };
        notify("ok", `AI 监督完成：${t.project ?? ""} · ${t.content ?? ""}`);
        void refresher.refresh();
      }),
      listen(DRAG_DROP_EVENT, (p) => void onNativeDrop(p)),
    ];
    const onPageRefresh = () => refresher.trigger(DELAY.pageRefresh);
    const onVisibility = () => refresher.visibilityChanged();
    window.addEventListener("palimar:refresh", onPageRefresh);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      refresher.dispose();
      offs.forEach((p) => p.then((off) => off()).catch(() => {}));
      window.removeEventListener("palimar:refresh", onPageRefresh);
      document.removeEventListener("visibilitychange", onVisibility);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Files dropped on the window from outside: an attachment zone under the pointer
  // takes them, anything else goes to drop_paths.
  const onNativeDrop = async (payload: unknown) => {
    const p = (payload ?? {}) as { type?: string; paths?: string[]; position?: { x: number; y: number } };
    if (p.type !== "drop" || !p.paths?.length) return;
    const ratio = window.devicePixelRatio || 1;
    const zone = p.position ? DropZoneRegistry.findAt(p.position.x / ratio, p.position.y / ratio) : null;
    if (zone?.rawPaths) {
      zone.sink([], p.paths);
      notify("ok", `已加入 ${p.paths.length} 个附件`);
      return;
    }
    if (zone) {
      try {
        const items = await api.importAttachments(p.paths);
        if (items?.length) {
          zone.sink(items, p.paths);
          notify("ok", `已添加 ${items.length} 个附件`);
          return;
        }
      } catch {
        /* fall back to registering the paths */
      }
    }
    try {
      const messages = await api.dropPaths(p.paths);
      for (const m of messages ?? []) notify("ok", m);
      await refresh();
    } catch (e) {
      notify("error", errorText(e));
    }
  };

  const hasProjects = (snapshot?.projects?.length ?? 0) > 0;
  const notReady = useCallback((name: string) => notify("info", `该功能尚未就绪：${name}`), [notify]);
  const quickCapture = useCallback(() => notReady("速记"), [notReady]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "k") {
        e.preventDefault();
        if ((snapshotRef.current?.projects?.length ?? 0) > 0) quickCapture();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [quickCapture]);

  const patchSnapshot = useCallback((change: (s: Snapshot) => Snapshot) => {
    setSnapshot((s) => (s ? change(s) : s));
  }, []);

  const onOpenPath = useCallback(
    (path: string) => {
      api.openPath(path).catch((e) => notify("error", errorText(e)));
    },
    [notify],
  );

  const onAddProject = useCallback(async () => {
    try {
      const picked = await openDialog({ directory: true, multiple: false, title: "选择要登记到 Palimar 的项目目录" });
      const path = Array.isArray(picked) ? picked[0] : picked;
      if (!path) return;
      const project = await api.addProject(path);
      touchRecentProject(project.id);
      notify("ok", `已登记项目 ${project.name}`);
      setSelectedProjectId(project.id);
      await refresh();
      setPage("projects");
    } catch (e) {
      notify("error", errorText(e));
    }
  }, [notify, refresh]);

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
      try {
        await api.updateProjectLabel(project.id, alias.trim(), note.trim());
        notify("ok", "项目名称/备注已更新");
        await refresh();
      } catch (e) {
        notify("error", errorText(e));
      }
    },
    [dialog, notify, refresh],
  );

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
      try {
        const removed = await api.deleteEntry(entryId);
        const undo = removed
          ? {
              label: "撤销",
              onClick: async () => {
                patchSnapshot((s) =>
                  s.entries.some((e) => e.id === removed.id) ? s : { ...s, entries: [...s.entries, removed as LedgerEntry] },
                );
                try {
                  await api.restoreEntry(removed);
                  notify("ok", "已恢复");
                  await refresh();
                } catch (e) {
                  await refresh();
                  notify("error", errorText(e));
                }
              },
            }
          : undefined;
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
        notify("error", errorText(e));
      }
    },
    [dialog, notify, patchSnapshot, refresh],
  );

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
      try {
        await api.removeProject(project.id);
        await refresh();
      } catch (e) {
        patchSnapshot((s) => (s.projects.some((p) => p.id === project.id) ? s : { ...s, projects: [project, ...s.projects] }));
        notify("error", errorText(e));
      }
    },
    [dialog, notify, patchSnapshot, refresh],
  );

  const onOpenProject = useCallback((id: string) => {
    touchRecentProject(id);
    setSelectedProjectId(id);
    setFocusProjectId("");
    setPage("projects");
    setTimeout(() => setFocusProjectId(id), 0);
  }, []);
  const onOpenProgress = useCallback((id: string) => {
    touchRecentProject(id);
    setSelectedProjectId(id);
    setPage("progress");
  }, []);

  const toggleSidebar = () => {
    setSidebarHidden((h) => {
      writeText(SIDEBAR_KEY, h ? "0" : "1");
      return !h;
    });
  };

  if (!snapshot) {
    return (
      <>
        <LoadingScreen error={loadError} onRetry={() => void refresh()} />
        <ToastStack items={toasts} onClose={closeToast} />
      </>
    );
  }

  const props: ShellProps = {
    snapshot,
    refresh,
    notify,
    onNavigate: setPage,
    onOpenPath,
    onAddProject,
    onDiscover: () => notReady("自动发现项目"),
    onAddTodo: () => notReady("登记待办"),
    onRenameProject,
    onRemoveProject,
    onDeleteEntry,
    onOpenProject,
    onOpenProgress,
    onSelectProject: setSelectedProjectId,
    patchSnapshot,
    focusProjectId,
    selectedProjectId,
  };

  let [title, subtitle]: [string, ReactNode] = pageTitles[page];
  if (page === "projects") {
    const ps = snapshot.projects ?? [];
    subtitle = `${snapshot.stats?.totalProjects ?? ps.length} 个项目 · ${ps.filter((p) => p.guardInstalled).length} 个守卫 · ${ps.filter((p) => p.isGit).length} 个 Git 仓库`;
  }

  let body: ReactNode;
  if (page === "overview") body = <OverviewPage {...props} />;
  else if (page === "projects") body = <ProjectsPage {...props} />;
  else if (page === "settings") body = <SettingsPage {...props} />;
  else body = <PlaceholderPage title={title} />;

  return (
    <div className={`app-shell${sidebarHidden ? " sidebar-hidden" : ""}`}>
      <Sidebar page={page} snapshot={snapshot} onNavigate={setPage} />
      <main className="main">
        <Topbar
          title={title}
          subtitle={subtitle}
          refreshing={refreshing}
          onRefresh={() => void refresh()}
          onQuickCapture={quickCapture}
          captureDisabled={!hasProjects}
          onOpenWorkspace={() => notReady("Agent 工作台")}
          workspaceUnread={0}
          sidebarHidden={sidebarHidden}
          onToggleSidebar={toggleSidebar}
          onOpenSearch={() => notReady("全局搜索")}
          onOpenPhoneConnect={() => notReady("连接手机")}
          onNotify={notify}
        />
        <div className={contentClass(page)}>
          {loadError && (
            <div className="load-banner">
              <span>刷新失败：{loadError}</span>
              <button className="btn sm" onClick={() => void refresh()}>
                重试
              </button>
            </div>
          )}
          {body}
        </div>
      </main>
      <ScrollJumpButtons />
      <DetailDialog />
      <ToastStack items={toasts} onClose={closeToast} />
    </div>
  );
}
