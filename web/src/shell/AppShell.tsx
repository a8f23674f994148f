import { useCallback, useEffect, useMemo, useState, type ReactNode } from "react";
import { errorText } from "../api/bridge";
import { api } from "../api/native";
import { ConnectPhoneDialog } from "../components/ConnectPhoneDialog";
import { DetailDialog } from "../components/DetailDialog";
import { ToastStack } from "../components/ToastStack";
import { touchRecentProject } from "../lib/recent";
import { readText, writeText } from "../lib/storage";
import { useLatest } from "../lib/useLatest";
import { OverviewPage } from "../pages/overview/OverviewPage";
import { PlaceholderPage } from "../pages/PlaceholderPage";
import { ProgressPage } from "../pages/progress/ProgressPage";
import { ProjectsPage } from "../pages/projects/ProjectsPage";
import { SettingsPage } from "../pages/settings/SettingsPage";
import { ShellContext, type ShellActions } from "./context";
import { LoadingScreen } from "./LoadingScreen";
import { contentClass, pageTitles, type PageId } from "./navigation";
import { ScrollJumpButtons } from "./ScrollJumpButtons";
import { Sidebar } from "./Sidebar";
import { Topbar } from "./Topbar";
import { useNativeDrop } from "./useNativeDrop";
import { useProjectActions } from "./useProjectActions";
import { useShellSnapshot } from "./useShellSnapshot";
import { useToasts } from "./useToasts";

const SIDEBAR_KEY = "sidebar-hidden.v1";

export function AppShell() {
  const { toasts, notify, closeToast } = useToasts();
  const { snapshot, snapshotRef, refreshing, loadError, refresh, patchSnapshot, selectedProjectId, setSelectedProjectId } = useShellSnapshot(notify);
  const [page, setPage] = useState<PageId>("overview");
  const [phoneOpen, setPhoneOpen] = useState(false);
  const [sidebarHidden, setSidebarHidden] = useState(() => readText(SIDEBAR_KEY) === "1");
  const [focusProjectId, setFocusProjectId] = useState("");
  useNativeDrop(notify, refresh);

  const showProjects = useCallback(() => setPage("projects"), []);
  const projectActions = useProjectActions({
    notify,
    refresh,
    snapshotRef,
    patchSnapshot,
    onRegistered: setSelectedProjectId,
    onShowProjects: showProjects,
  });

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
  }, [quickCapture, snapshotRef]);

  const onOpenPath = useCallback(
    (path: string) => {
      api.openPath(path).catch((e) => notify("error", errorText(e)));
    },
    [notify],
  );
  const onOpenProject = useCallback(
    (id: string) => {
      touchRecentProject(id);
      setSelectedProjectId(id);
      setFocusProjectId("");
      setPage("projects");
      // On the next tick, so that opening the same project twice focuses it again.
      setTimeout(() => setFocusProjectId(id), 0);
    },
    [setSelectedProjectId],
  );
  const onOpenProgress = useCallback(
    (id: string) => {
      touchRecentProject(id);
      setSelectedProjectId(id);
      setPage("progress");
    },
    [setSelectedProjectId],
  );
  const onDiscover = useCallback(() => notReady("自动发现项目"), [notReady]);
  const onAddTodo = useCallback(() => notReady("登记待办"), [notReady]);

  const actions = useMemo<ShellActions>(
    () => ({
      ...projectActions,
      refresh,
      notify,
      patchSnapshot,
      onNavigate: setPage,
      onSelectProject: setSelectedProjectId,
      onOpenPath,
      onDiscover,
      onAddTodo,
      onOpenProject,
      onOpenProgress,
    }),
    [projectActions, refresh, notify, patchSnapshot, setSelectedProjectId, onOpenPath, onDiscover, onAddTodo, onOpenProject, onOpenProgress],
  );

  const sidebarHiddenRef = useLatest(sidebarHidden);
  const toggleSidebar = useCallback(() => {
    const hidden = !sidebarHiddenRef.current;
    writeText(SIDEBAR_KEY, hidden ? "1" : "0");
    setSidebarHidden(hidden);
  }, [sidebarHiddenRef]);

  if (!snapshot) {
    return (
      <>
        <LoadingScreen error={loadError} onRetry={() => void refresh()} />
        <ToastStack items={toasts} onClose={closeToast} />
      </>
    );
  }

  const title = pageTitles[page][0];
  let subtitle: ReactNode = pageTitles[page][1];
  if (page === "projects") {
    const ps = snapshot.projects ?? [];
    subtitle = `${snapshot.stats?.totalProjects ?? ps.length} 个项目 · ${ps.filter((p) => p.guardInstalled).length} 个守卫 · ${ps.filter((p) => p.isGit).length} 个 Git 仓库`;
  }

  let body: ReactNode;
  if (page === "overview") body = <OverviewPage snapshot={snapshot} />;
  else if (page === "projects") body = <ProjectsPage snapshot={snapshot} focusProjectId={focusProjectId} />;
  else if (page === "progress") body = <ProgressPage snapshot={snapshot} selectedProjectId={selectedProjectId} />;
  else if (page === "settings") body = <SettingsPage snapshot={snapshot} />;
  else body = <PlaceholderPage title={title} />;

  return (
    <ShellContext.Provider value={actions}>
      <div className={`app-shell${sidebarHidden ? " sidebar-hidden" : ""}`}>
        <Sidebar page={page} snapshot={snapshot} onNavigate={setPage} />
        <main className="main">
          <Topbar
            title={title}
            subtitle={subtitle}
            refreshing={refreshing}
            onRefresh={() => void refresh()}
            onQuickCapture={quickCapture}
            captureDisabled={(snapshot.projects?.length ?? 0) === 0}
            onOpenWorkspace={() => notReady("Agent 工作台")}
            workspaceUnread={0}
            sidebarHidden={sidebarHidden}
            onToggleSidebar={toggleSidebar}
            onOpenSearch={() => notReady("全局搜索")}
            onOpenPhoneConnect={() => setPhoneOpen(true)}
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
        {phoneOpen && <ConnectPhoneDialog snapshot={snapshot} onClose={() => setPhoneOpen(false)} onChanged={refresh} notify={notify} />}
        <ToastStack items={toasts} onClose={closeToast} />
      </div>
    </ShellContext.Provider>
  );
}
