import { Plus, RefreshCw, ShieldCheck } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { errorText, openDialog } from "../../api/bridge";
import { api } from "../../api/native";
import type { AgentSession, Snapshot } from "../../api/types";
import { useAction, useLoadStatus } from "../../lib/useAsync";
import { useShell } from "../../shell/context";
import { AgentRail } from "./AgentRail";
import { AgentsNotes } from "./AgentsNotes";
import { agentRows, hiddenUndetected, needsSubfolder, railRows, sessionProject, visibleSessions } from "./model";
import { NewChatDialog } from "./NewChatDialog";
import { AgentHeader, SessionList } from "./SessionList";

export function AgentsPage({ snapshot, onOpenChat }: { snapshot: Snapshot; onOpenChat?: (session: AgentSession) => void }) {
  const { notify, refresh } = useShell();
  const [sessions, setSessions] = useState<AgentSession[]>([]);
  const [chosen, setChosen] = useState("all");
  const [region, setRegion] = useState("all");
  const [search, setSearch] = useState("");
  const [showUndetected, setShowUndetected] = useState(false);
  const [notesOpen, setNotesOpen] = useState(false);
  const [frozenHeight, setFrozenHeight] = useState<number | null>(null);
  const [newChat, setNewChat] = useState(false);
  const layout = useRef<HTMLDivElement>(null);
  const agents = useMemo(() => snapshot.agents ?? [], [snapshot.agents]);
  const projects = useMemo(() => snapshot.projects ?? [], [snapshot.projects]);
  const runs = snapshot.chatRuns ?? [];

  const { loading } = useLoadStatus(() => api.scanSessions(), (list) => setSessions(Array.isArray(list) ? list : []), [], notify);

  const rows = useMemo(() => agentRows(agents, sessions), [agents, sessions]);
  const rail = useMemo(() => railRows(rows, region, showUndetected), [rows, region, showUndetected]);
  const hidden = hiddenUndetected(rows, region);
  // A chosen agent that left the rail gives the choice back to "all".
  const agentId = chosen !== "all" && rail.some((r) => r.id === chosen) ? chosen : "all";
  const current = rail.find((r) => r.id === agentId);
  const list = useMemo(() => visibleSessions(sessions, rows, agentId, region, search), [sessions, rows, agentId, region, search]);
  const withSessions = rows.filter((r) => r.sessionCount > 0).length;
  const claude = agents.find((a) => a.id === "claude-code");

  const toggleNotes = () => {
    const scroller = layout.current?.closest(".content");
    if (!notesOpen) {
      setFrozenHeight(layout.current?.getBoundingClientRect().height ?? null);
      scroller?.classList.add("content-page-scroll");
    } else {
      setFrozenHeight(null);
      scroller?.classList.remove("content-page-scroll");
    }
    setNotesOpen(!notesOpen);
  };
  useEffect(() => {
    const el = layout.current;
    return () => el?.closest(".content")?.classList.remove("content-page-scroll");
  }, []);

  const { run: addTodo } = useAction(async (s: AgentSession) => {
    const p = sessionProject(s, projects);
    if (!p) {
      notify("info", "该项目还未登记，先点「登记」或到「项目与注入」里添加对应目录");
      return;
    }
    await api.appendNote(p.id, "todo", `继续：${s.title}`);
    notify("ok", "已从会话创建待办");
    await refresh();
  }, notify);

  const pickFolder = async () => {
    const picked = await openDialog({ directory: true, multiple: false, title: "选择具体的项目目录" });
    return Array.isArray(picked) ? picked[0] ?? null : picked;
  };

  const addProject = async (dir: string) => {
    const p = await api.addProject(dir);
    notify("ok", `已登记项目「${p.name}」`);
    await refresh();
  };
  const { run: register } = useAction(async (s: AgentSession) => {
    let dir: string | null = (s.cwd ?? "").trim();
    if (!dir) {
      notify("info", "该会话没有记录工作目录，请选择具体的项目目录");
      dir = await pickFolder();
      if (!dir) return;
    }
    try {
      await addProject(dir);
    } catch (e) {
      // A folder too wide to be one project gets a second chance with a subfolder.
      if (!needsSubfolder(errorText(e))) throw e;
      notify("info", "这个目录不能作为单个项目，请选择具体的项目子目录");
      const sub = await pickFolder();
      if (sub) await addProject(sub);
    }
  }, notify);

  const { run: openPath } = useAction((path: string) => api.openPath(path), notify);
  const openFolder = (s: AgentSession) => {
    if (!s.cwd) {
      notify("info", "该会话没有记录工作目录");
      return;
    }
    void openPath(s.cwd);
  };

  const { busy: guardBusy, run: installGuard } = useAction(async () => {
    const r = await api.installClaudeGuard();
    notify(r.installed ? "ok" : "info", r.message);
    await refresh();
  }, notify);

  // A failed rescan keeps the list it had.
  const { busy: rescanning, run: rescan } = useAction(async () => {
    await api.rescanAgents();
    await refresh();
    // Read afresh: the plain answer may be the held list the rescan was asked to replace.
    const list = await api.scanSessions(true);
    setSessions(Array.isArray(list) ? list : []);
  }, notify, "已重新扫描本机 Agent 与会话");

  return (
    <div className="agents-page">
      <div className="agents-toolbar">
        <span className="chip">{sessions.length} 个会话</span>
        <span className="chip">{withSessions} 个 Agent</span>
        <input className="input" placeholder="搜索任务 / 项目 / 路径" value={search} onChange={(e) => setSearch(e.target.value)} />
        <button
          className="btn sm"
          disabled={!claude?.installed || guardBusy}
          data-tip={claude?.installed ? "向 ~/.claude/settings.json 合并 PreToolUse 守卫" : "未检测到 Claude Code"}
          onClick={() => void installGuard()}
        >
          <ShieldCheck size={13} /> {guardBusy ? "安装中…" : "Claude 守卫"}
        </button>
        {onOpenChat && (
          <button className="btn sm" onClick={() => setNewChat(true)}>
            <Plus size={13} /> 新对话
          </button>
        )}
        <button className="btn sm" disabled={rescanning || loading} onClick={() => void rescan()}>
          <RefreshCw size={13} className={rescanning || loading ? "spin" : ""} /> 重新扫描
        </button>
        <button className="btn sm ghost" data-tip="CLI / IDE / Desktop 只代表产品形态；指令文件与三层权限架构" onClick={toggleNotes}>
          检测说明
        </button>
      </div>
      <div className="agents-layout" ref={layout} style={frozenHeight ? { height: frozenHeight, flex: "none" } : undefined}>
        <AgentRail
          rail={rail}
          agentId={agentId}
          sessionCount={list.length}
          region={region}
          hidden={hidden}
          showUndetected={showUndetected}
          onRegion={(v) => {
            setRegion(v);
            setChosen("all");
          }}
          onChoose={setChosen}
          onToggleUndetected={() => setShowUndetected(!showUndetected)}
        />
        <div className="agent-main">
          <AgentHeader current={current} sessionCount={list.length} />
          <SessionList
            loading={loading}
            list={list}
            search={search}
            current={current}
            projects={projects}
            rows={rows}
            runs={runs}
            actions={{ onOpenChat, onAddTodo: (x) => void addTodo(x), onRegister: (x) => void register(x), onOpenFolder: openFolder }}
          />
        </div>
      </div>
      {notesOpen && (
        <AgentsNotes claudeInstalled={!!claude?.installed} />
      )}
      {newChat && onOpenChat && (
        <NewChatDialog
          projects={projects}
          onClose={() => setNewChat(false)}
          onStart={(s) => {
            setNewChat(false);
            onOpenChat(s);
          }}
        />
      )}
    </div>
  );
}
