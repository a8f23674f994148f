import { FolderOpen, MessageSquare, Plus, RefreshCw, ShieldCheck } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { errorText, openDialog } from "../../api/bridge";
import { api } from "../../api/native";
import type { AgentSession, Snapshot } from "../../api/types";
import { AgentAvatar } from "../../components/AgentAvatar";
import { OptionSelect } from "../../components/OptionSelect";
import { formatDateTime, formatRelativeTime } from "../../lib/format";
import { agentCategoryLabel } from "../../lib/kinds";
import { useAction } from "../../lib/useAsync";
import { useShell } from "../../shell/context";
import { agentRows, hiddenUndetected, isChatAgent, needsSubfolder, railRows, regionChoices, regionLabel, sessionProject, visibleSessions } from "./model";
import { NewChatDialog } from "./NewChatDialog";

export function AgentsPage({ snapshot, onOpenChat }: { snapshot: Snapshot; onOpenChat?: (session: AgentSession) => void }) {
  const { notify, refresh } = useShell();
  const [sessions, setSessions] = useState<AgentSession[]>([]);
  const [loading, setLoading] = useState(true);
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

  useEffect(() => {
    let live = true;
    api.scanSessions().then(
      (list) => {
        if (!live) return;
        setSessions(Array.isArray(list) ? list : []);
        setLoading(false);
      },
      (e) => {
        if (!live) return;
        notify("error", errorText(e));
        setLoading(false);
      },
    );
    return () => {
      live = false;
    };
  }, [notify]);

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

  const register = async (s: AgentSession) => {
    let dir: string | null = (s.cwd ?? "").trim();
    if (!dir) {
      notify("info", "该会话没有记录工作目录，请选择具体的项目目录");
      dir = await pickFolder();
      if (!dir) return;
    }
    try {
      const p = await api.addProject(dir);
      notify("ok", `已登记项目「${p.name}」`);
      await refresh();
    } catch (e) {
      const text = errorText(e);
      if (!needsSubfolder(text)) {
        notify("error", text);
        return;
      }
      notify("info", "这个目录不能作为单个项目，请选择具体的项目子目录");
      const sub = await pickFolder();
      if (!sub) return;
      try {
        const p = await api.addProject(sub);
        notify("ok", `已登记项目「${p.name}」`);
        await refresh();
      } catch (e2) {
        notify("error", errorText(e2));
      }
    }
  };

  const openFolder = (s: AgentSession) => {
    if (!s.cwd) {
      notify("info", "该会话没有记录工作目录");
      return;
    }
    api.openPath(s.cwd).catch((e) => notify("error", errorText(e)));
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
        <div className="agent-rail">
          <div className="agent-rail-head">
            Agent <span className="chip">{rail.length}</span>
            <OptionSelect
              value={region}
              title="按地区筛选 Agent"
              options={regionChoices}
              onChange={(v) => {
                setRegion(v);
                setChosen("all");
              }}
            />
          </div>
          <div className="agent-rail-list">
            <button className={`agent-rail-item${agentId === "all" ? " active" : ""}`} onClick={() => setChosen("all")}>
              <span className="agent-rail-text">
                <span className="agent-rail-name">全部会话</span>
              </span>
              <span className="chip">{list.length}</span>
            </button>
            {rail.map((r) => (
              <button
                key={r.id}
                data-agent-id={r.id}
                className={`agent-rail-item${r.id === agentId ? " active" : ""}${r.installed ? "" : " undetected"}`}
                data-tip={r.description || r.name}
                onClick={() => setChosen(r.id)}
              >
                <AgentAvatar id={r.id} name={r.name} size={26} />
                <span className="agent-rail-text">
                  <span className="agent-rail-name">{r.name}</span>
                  <span className="agent-rail-sub">
                    {r.sessionCount > 0 ? `${r.vendor} · ${formatRelativeTime(r.lastActive)}` : r.installed ? "已安装 · 暂无会话" : "未检测到"}
                  </span>
                </span>
                {r.sessionCount > 0 && <span className="chip accent">{r.sessionCount}</span>}
              </button>
            ))}
            {rail.length === 0 && <div className="muted agent-rail-sub">没有匹配的 Agent。</div>}
          </div>
          {(hidden > 0 || showUndetected) && (
            <div className="agent-rail-foot">
              <button className="btn sm ghost block" onClick={() => setShowUndetected(!showUndetected)}>
                {showUndetected ? "隐藏未检测到的 Agent" : `显示未检测到的 Agent（${hidden}）`}
              </button>
            </div>
          )}
        </div>
        <div className="agent-main">
          {current ? (
            <div className="agent-detail">
              <AgentAvatar id={current.id} name={current.name} size={40} />
              <div className="agent-detail-text">
                <div className="agent-detail-title">
                  {current.name}
                  <span className={`chip ${current.installed ? "ok" : "muted"}`}>{current.installed ? "已安装" : "未检测到"}</span>
                  <span className="chip">{regionLabel(current.region)}</span>
                  {current.category && <span className="chip">{agentCategoryLabel(current.category)}</span>}
                  <span className="chip violet">{current.supportsHooks ? "Hooks" : "契约"}</span>
                </div>
                <div className="muted">
                  {current.sessionCount} 个会话 · {current.vendor || "本机会话"}
                  {current.description ? ` · ${current.description}` : ""}
                </div>
                {(current.instructionFile || current.evidence.length > 0) && (
                  <div className="muted mono" data-tip={current.evidence.join("  |  ")}>
                    {current.instructionFile ? `指令 ${current.instructionFile}` : ""}
                    {current.evidence[0] ? `  ${current.evidence[0]}` : ""}
                  </div>
                )}
              </div>
            </div>
          ) : (
            <div className="section-head">
              全部会话 <span className="chip">{list.length}</span>
              <span className="muted">按最近更新排序 · 列表只读扫描，点「对话」可直接续聊</span>
            </div>
          )}
          {loading ? (
            <div className="empty">
              <h3>正在扫描 Agent 会话…</h3>
              <p>读取本机 Agent 的本地会话索引，只读；Trae 以工作区最近输入代替会话。</p>
            </div>
          ) : list.length === 0 ? (
            <div className="empty">
              {search.trim() ? (
                <>
                  <h3>没有匹配的会话</h3>
                  <p>换个关键词，或清空搜索；也可以切换左侧 Agent 与地区。</p>
                </>
              ) : (
                <>
                  <h3>{current ? "这个 Agent 还没有会话" : "还没有可读取的会话"}</h3>
                  <p>Agent 产生新会话后，这里会自动出现；点「重新扫描」可立即刷新。</p>
                </>
              )}
            </div>
          ) : (
            <div className="session-list">
              {list.map((s) => {
                const p = sessionProject(s, projects);
                const row = rows.find((r) => r.id === s.agentId);
                const replying = runs.some((r) => r.agentId === s.agentId && r.sessionId === s.id && !!s.id);
                return (
                  <div key={`${s.agentId}:${s.id}:${s.source}`} className="session-row" data-session-id={s.id}>
                    <AgentAvatar id={s.agentId} name={s.agent} size={26} />
                    <div className="session-main">
                      <div className="session-title">{s.title}</div>
                      <div className="session-sub">
                        <span>{s.agent}</span>
                        {row?.category && <span className="chip">{agentCategoryLabel(row.category)}</span>}
                        {(p || s.project) && (
                          <span className="chip accent" data-tip={s.project}>
                            {p ? p.alias || p.name : s.project}
                          </span>
                        )}
                        {s.cwd && <span className="mono">{s.cwd}</span>}
                        {replying && <span className="chip ok">回复中</span>}
                        <span>· {formatRelativeTime(s.updatedAt)}</span>
                        {s.messageCount > 0 && <span>· {s.messageCount} 条消息</span>}
                      </div>
                    </div>
                    <div className="session-actions">
                      {onOpenChat && isChatAgent(s.agentId) && (
                        <button className="btn sm" data-tip="在 Palimar 里继续这个会话" onClick={() => onOpenChat(s)}>
                          <MessageSquare size={12} /> 对话
                        </button>
                      )}
                      {p ? (
                        <button className="btn sm" data-tip="以该会话创建待办" onClick={() => void addTodo(s)}>
                          待办
                        </button>
                      ) : (
                        <button className="btn sm" data-tip="把这个工作目录登记为项目" onClick={() => void register(s)}>
                          登记
                        </button>
                      )}
                      <button className="icon-btn" data-tip="打开工作目录" aria-label="打开工作目录" onClick={() => openFolder(s)}>
                        <FolderOpen size={14} />
                      </button>
                      <span className="session-time">{formatDateTime(s.updatedAt)}</span>
                    </div>
                  </div>
                );
              })}
            </div>
          )}
        </div>
      </div>
      {notesOpen && (
        <div className="agents-notes">
          <p>
            CLI / IDE / Desktop 只表示产品形态，不代表共享记忆。各产品只读自己的指令文件 （CLAUDE.md、AGENTS.md、CODEBUDDY.md 等）；Palimar
            通过同一份人设与账本契约分别注入来对齐，不会把一个产品的私有记忆自动同步给另一个。
          </p>
          <div className="section-head">
            三层权限架构 <span className="muted">第三层 OS ACL 为可选方向，未纳入 MVP</span>
          </div>
          <div className="notes-layers">
            <div className="notes-layer">
              <strong>第一层 · Claude Code PreToolUse</strong> <span className={`chip ${claude?.installed ? "ok" : "muted"}`}>{claude?.installed ? "可安装" : "未检测到 Claude Code"}</span>
              <p>
                向 <code>~/.claude/settings.json</code> 合并守卫：拦截 <code>git push</code>、<code>git reset --hard</code>、<code>git commit -a</code>，并限制 Write/Edit
                只能写入已登记项目与账本目录。只有 Claude Code 提供成熟的 PreToolUse 协议，因此这一层只覆盖 Claude；其余 Agent 由第二层兜底。
              </p>
            </div>
            <div className="notes-layer">
              <strong>第二层 · Git 双钩子（跨 Agent）</strong> <span className="chip ok">确定性</span>
              <p>
                在每个项目安装 <code>pre-commit</code>（diff budget + 密钥扫描）与 <code>pre-push</code>（只允许工作台受控推送）。无论提交来自 Claude、Cursor、CodeBuddy
                还是终端，都必须经过同一套检查，不依赖 Agent 运行时。
              </p>
            </div>
          </div>
        </div>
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
