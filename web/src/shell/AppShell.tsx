import { lazy, startTransition, Suspense, useCallback, useEffect, useMemo, useState, type ReactNode } from "react";
import { api } from "../api/native";
import { ConnectPhoneDialog } from "../components/ConnectPhoneDialog";
import { DetailDialog } from "../components/DetailDialog";
import { DiscoverProjectsDialog } from "../components/DiscoverProjectsDialog";
import { GlobalSearch } from "../components/GlobalSearch";
import { ToastStack } from "../components/ToastStack";
import { touchRecentProject } from "../lib/recent";
import { useAction } from "../lib/useAsync";
import { readText, writeText } from "../lib/storage";
import { useLatest } from "../lib/useLatest";
import { QuickCaptureDialog } from "../capture/QuickCaptureDialog";
import type { CaptureKind } from "../capture/model";
import { OverviewPage } from "../pages/overview/OverviewPage";
import { SessionChatPanel } from "../pages/chat/SessionChatPanel";
import { WorkspaceDrawer, type FocusSession } from "../pages/chat/WorkspaceDrawer";
import { useWorkspaceUnreadCount } from "../pages/chat/workspaceState";
import { PlaceholderPage } from "../pages/PlaceholderPage";
import type { AgentSession, SearchHit } from "../api/types";
import { AssistantProvider } from "../assistant/AssistantProvider";
import { ShellContext, type ShellActions } from "./context";
import { LoadingScreen } from "./LoadingScreen";
import { mayLeave } from "./leaveGuard";
import { contentClass, pageTitles, type PageId } from "./navigation";
import { ScrollJumpButtons } from "./ScrollJumpButtons";
import { Sidebar } from "./Sidebar";
import { Topbar } from "./Topbar";
import { useNativeDrop } from "./useNativeDrop";
import { useProjectActions } from "./useProjectActions";
import { useReportDrawn } from "./useReportDrawn";
import { useShellSnapshot } from "./useShellSnapshot";
import { useToasts } from "./useToasts";

// The overview is what the window opens on; every other page is read on its first visit,
// so the start parses and keeps only what the first paint needs.
const ApprovalsPage = lazy(() => import("../pages/approvals/ApprovalsPage").then((m) => ({ default: m.ApprovalsPage })));
const AgentsPage = lazy(() => import("../pages/agents/AgentsPage").then((m) => ({ default: m.AgentsPage })));
const LibraryPage = lazy(() => import("../pages/library/LibraryPage").then((m) => ({ default: m.LibraryPage })));
const ProgressPage = lazy(() => import("../pages/progress/ProgressPage").then((m) => ({ default: m.ProgressPage })));
const ProjectsPage = lazy(() => import("../pages/projects/ProjectsPage").then((m) => ({ default: m.ProjectsPage })));
const SettingsPage = lazy(() => import("../pages/settings/SettingsPage").then((m) => ({ default: m.SettingsPage })));
const TodosPage = lazy(() => import("../pages/todos/TodosPage").then((m) => ({ default: m.TodosPage })));
const UsagePage = lazy(() => import("../pages/usage/UsagePage").then((m) => ({ default: m.UsagePage })));
const AssistantPage = lazy(() => import("../pages/assistant/AssistantPage").then((m) => ({ default: m.AssistantPage })));

const SIDEBAR_KEY = "sidebar-hidden.v1";

export function AppShell() {
  const { toasts, notify, closeToast } = useToasts();
  const { snapshot, snapshotRef, refreshing, loadError, refresh, patchSnapshot, selectedProjectId, setSelectedProjectId } = useShellSnapshot(notify);
  const [page, showPage] = useState<PageId>("overview");
  const [libraryStats, setLibraryStats] = useState<{ pools?: number; personas?: number; skills?: number; assignments?: number }>({});
  // A page with unsaved work is asked before another one is shown. The page shown stays
  // until the next one has been read, so a first visit never flashes an empty frame.
  const setPage = useCallback((next: PageId) => {
    void mayLeave().then((ok) => ok && startTransition(() => showPage(next)));
  }, []);
  const onPersonaStats = useCallback((s: { pools: number; personas: number }) => setLibraryStats((m) => ({ ...m, ...s })), []);
  const onSkillStats = useCallback((s: { skills: number; assignments: number }) => setLibraryStats((m) => ({ ...m, ...s })), []);
  const [phoneOpen, setPhoneOpen] = useState(false);
  const [sidebarHidden, setSidebarHidden] = useState(() => readText(SIDEBAR_KEY) === "1");
  const [focusProjectId, setFocusProjectId] = useState("");
  const [workspaceOpen, setWorkspaceOpen] = useState(false);
  const [focusSession, setFocusSession] = useState<FocusSession | null>(null);
  const workspaceUnread = useWorkspaceUnreadCount(workspaceOpen);
  const [chatSession, setChatSession] = useState<AgentSession | null>(null);
  useNativeDrop(notify, refresh);
  useReportDrawn(snapshot !== null || loadError !== "");

  const showProjects = useCallback(() => setPage("projects"), [setPage]);
  const projectActions = useProjectActions({
    notify,
    refresh,
    snapshotRef,
    patchSnapshot,
    onRegistered: setSelectedProjectId,
    onShowProjects: showProjects,
  });

  const [capture, setCapture] = useState<{ kind: CaptureKind; projectId: string } | null>(null);
  const quickCapture = useCallback(() => setCapture({ kind: "quick_note", projectId: "" }), []);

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

  const { run: openPath } = useAction((path: string) => api.openPath(path), notify);
  const onOpenPath = useCallback((path: string) => void openPath(path), [openPath]);
  const onOpenProject = useCallback(
    (id: string) => {
      touchRecentProject(id);
      setSelectedProjectId(id);
      setFocusProjectId("");
      setPage("projects");
      // On the next tick, so that opening the same project twice focuses it again.
      setTimeout(() => setFocusProjectId(id), 0);
    },
    [setSelectedProjectId, setPage],
  );
  const onOpenProgress = useCallback(
    (id: string) => {
      touchRecentProject(id);
      setSelectedProjectId(id);
      setPage("progress");
    },
    [setSelectedProjectId, setPage],
  );
  const onAddTodo = useCallback((projectId: string) => setCapture({ kind: "todo", projectId }), []);
  const [discovering, setDiscovering] = useState(false);
  const [searching, setSearching] = useState(false);
  const onDiscover = useCallback(() => setDiscovering(true), []);
  const openDetail = (title: string, text: string, kind: string, id: string) =>
    window.dispatchEvent(new CustomEvent("palimar:open-detail", { detail: { title, text, kind, id } }));
  const searchRoutes = {
    onOpenProject: (id: string) => {
      setSearching(false);
      if (id) onOpenProject(id);
      else setPage("projects");
    },
    onOpenTodo: (hit: SearchHit) => {
      setSearching(false);
      const todo = (snapshotRef.current?.todos ?? []).find((t) => t.id === hit.todoId);
      if (todo) openDetail("待办详情", todo.content, "todo", todo.id);
      else setPage("todos");
    },
    onOpenEntry: (hit: SearchHit) => {
      setSearching(false);
      const e = (snapshotRef.current?.entries ?? []).find((x) => x.id === hit.entryId);
      if (e) openDetail("账本详情", e.summary || e.message || e.content || "无摘要", e.kind, e.id);
      else setPage("overview");
    },
    onOpenSession: (hit: SearchHit) => {
      setSearching(false);
      setFocusSession({ id: hit.sessionId, agentId: hit.agentId });
      setWorkspaceOpen(true);
    },
  };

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
    [projectActions, refresh, notify, patchSnapshot, setPage, setSelectedProjectId, onOpenPath, onDiscover, onAddTodo, onOpenProject, onOpenProgress],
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
  } else if (page === "personas" && libraryStats.pools !== undefined) {
    subtitle = (
      <span className="subtitle-chips">
        <span className="chip accent">{libraryStats.pools} 个人设池</span>
        <span className="chip info">{libraryStats.personas} 份人设</span>
      </span>
    );
  } else if (page === "skills" && libraryStats.skills !== undefined) {
    subtitle = (
      <span className="subtitle-chips">
        <span className="chip accent">{libraryStats.skills} 个技能</span>
        <span className="chip info">{libraryStats.assignments} 次分配</span>
      </span>
    );
  }

  let body: ReactNode;
  if (page === "overview") body = <OverviewPage snapshot={snapshot} />;
  else if (page === "projects") body = <ProjectsPage snapshot={snapshot} focusProjectId={focusProjectId} />;
  else if (page === "progress") body = <ProgressPage snapshot={snapshot} selectedProjectId={selectedProjectId} />;
  else if (page === "settings") body = <SettingsPage snapshot={snapshot} />;
  else if (page === "todos") body = <TodosPage snapshot={snapshot} />;
  else if (page === "approvals") body = <ApprovalsPage snapshot={snapshot} />;
  else if (page === "agents") body = <AgentsPage snapshot={snapshot} onOpenChat={setChatSession} />;
  else if (page === "personas" || page === "skills")
    body = <LibraryPage key={page} snapshot={snapshot} notify={notify} onRefresh={refresh} initialView={page} onStats={onPersonaStats} onSkillStats={onSkillStats} />;
  else if (page === "usage") body = <UsagePage snapshot={snapshot} />;
  else if (page === "assistant") body = <AssistantPage snapshot={snapshot} />;
  else body = <PlaceholderPage title={title} />;

  return (
    <AssistantProvider>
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
            onOpenWorkspace={() => setWorkspaceOpen(true)}
            workspaceUnread={workspaceUnread}
            sidebarHidden={sidebarHidden}
            onToggleSidebar={toggleSidebar}
            onOpenSearch={() => setSearching(true)}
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
            <Suspense fallback={null}>{body}</Suspense>
          </div>
        </main>
        <ScrollJumpButtons />
        {chatSession && <SessionChatPanel session={chatSession} onClose={() => setChatSession(null)} runs={snapshot.chatRuns ?? []} notify={notify} />}
        <WorkspaceDrawer
          open={workspaceOpen}
          snapshot={snapshot}
          notify={notify}
          focusSession={focusSession}
          onClose={() => {
            setWorkspaceOpen(false);
            setFocusSession(null);
          }}
        />
        <DetailDialog />
        {capture && (
          <QuickCaptureDialog snapshot={snapshot} initialKind={capture.kind} initialProjectId={capture.projectId} notify={notify} onClose={() => setCapture(null)} onDone={() => void refresh()} />
        )}
        {discovering && <DiscoverProjectsDialog snapshot={snapshot} notify={notify} onDone={refresh} onClose={() => setDiscovering(false)} />}
        {searching && <GlobalSearch snapshot={snapshot} onClose={() => setSearching(false)} {...searchRoutes} />}
        {phoneOpen && <ConnectPhoneDialog snapshot={snapshot} onClose={() => setPhoneOpen(false)} onChanged={refresh} notify={notify} />}
        <ToastStack items={toasts} onClose={closeToast} />
      </div>
    </ShellContext.Provider>
    </AssistantProvider>
  );
}
