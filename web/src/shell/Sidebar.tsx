import { ChevronRight, FolderOpen, Rocket, Sparkles, MonitorUp } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { api } from "../api/native";
import { useOptionalAssistant } from "../assistant/AssistantProvider";
import type { Snapshot } from "../api/types";
import { collapseWhitespace, cutText, formatBytes } from "../lib/format";
import { parentDirectory, shortenPath } from "../lib/paths";
import { useLoad } from "../lib/useAsync";
import { navigationGroups, type NavItem, type PageId } from "./navigation";

let cachedVersion: string | null = null;

export function Sidebar({ page, snapshot, onNavigate }: { page: PageId; snapshot: Snapshot | null; onNavigate: (p: PageId) => void }) {
  const [version, setVersion] = useState(cachedVersion ?? "—");
  const subActive = page === "personas" || page === "skills";
  const [subOpen, setSubOpen] = useState(true);
  // Arriving on a page of the group unfolds it.
  const [wasSubActive, setWasSubActive] = useState(subActive);
  if (wasSubActive !== subActive) {
    setWasSubActive(subActive);
    if (subActive) setSubOpen(true);
  }
  useEffect(() => {
    if (cachedVersion) return;
    api
      .appInfo()
      .then((info) => {
        cachedVersion = info?.version ?? null;
        if (cachedVersion) setVersion(cachedVersion);
      })
      .catch(() => {});
  }, []);

  const dataDir = parentDirectory(snapshot?.ledgerPath ?? "");
  const item = (n: NavItem, className = "nav-item", hidden = false) => {
    const count = n.count?.(snapshot) ?? 0;
    const Icon = n.icon;
    return (
      <button
        key={n.page}
        className={`${className}${page === n.page ? " active" : ""}`}
        onClick={() => onNavigate(n.page)}
        tabIndex={hidden ? -1 : undefined}
        aria-hidden={hidden || undefined}
      >
        <Icon size={16} />
        <span className="nav-label">{n.label}</span>
        {count > 0 && <span className={`nav-count${n.hot ? " hot" : ""}`}>{count}</span>}
      </button>
    );
  };

  return (
    <aside className="sidebar">
      <div className="brand">
        <div className="brand-mark" aria-hidden="true">
          <i />
          <i />
          <i />
        </div>
        <div>
          <div className="brand-name">Palimar</div>
          <div className="brand-version">V{version}</div>
        </div>
      </div>
      <nav className="nav">
        {navigationGroups.map((g, gi) => (
          <div key={gi}>
            {g.divider && <div className="nav-divider" />}
            {g.label && <div className="nav-group-label">{g.label}</div>}
            {g.items.map((n) => item(n))}
            {g.sub && (
              <>
                <button
                  className={`nav-item nav-parent${subActive ? " has-active" : ""}`}
                  aria-expanded={subOpen}
                  onClick={() => setSubOpen((o) => !o)}
                >
                  <g.sub.icon size={16} />
                  <span className="nav-label">{g.sub.label}</span>
                  <ChevronRight size={14} className={`nav-caret${subOpen ? " open" : ""}`} />
                </button>
                <div className={`nav-sub${subOpen ? " open" : ""}`}>
                  <div>{g.sub.items.map((n) => item(n, "nav-sub-item", !subOpen))}</div>
                </div>
              </>
            )}
          </div>
        ))}
        {snapshot?.ledgerPath && (
          <button className="nav-ledger" data-tip={snapshot.ledgerPath} onClick={() => void api.openPath(dataDir).catch(() => {})}>
            {shortenPath(snapshot.ledgerPath, 30)}
          </button>
        )}
      </nav>
      <div className="sidebar-dock">
        <AssistantDock onOpen={() => onNavigate("assistant")} />
        <WidgetDock />
        <div className="sidebar-foot">
          <button className="btn sm" onClick={() => dataDir && void api.openPath(dataDir).catch(() => {})}>
            <FolderOpen size={13} />
            数据目录
          </button>
          <CleanupButton />
        </div>
      </div>
    </aside>
  );
}

/** The dock's state word and text: the newest assistant message, else the newest question. */
export function assistantDockView(
  state: { enabled: boolean; ready: boolean } | null,
  messages: readonly { role: string; content: string }[],
  sending: boolean,
): { word: string; text: string } {
  const newestFirst = [...messages].reverse();
  const last = (newestFirst.find((m) => m.role === "assistant") ?? newestFirst.find((m) => m.role === "user"))?.content;
  const word = sending ? "思考中…" : state?.ready ? "运行中" : state?.enabled ? "待填 Key" : "未启用";
  return { word, text: cutText(collapseWhitespace(last || "切换页面也不会中断对话；在这里继续。"), 96) };
}

function AssistantDock({ onOpen }: { onOpen: () => void }) {
  const assistant = useOptionalAssistant();
  const [own, setOwn] = useState<{ enabled: boolean; ready: boolean } | null>(null);
  // Without the assistant's provider the dock asks for the status once; a failed ask shows it off.
  useLoad(
    () =>
      assistant
        ? Promise.resolve(null)
        : api.assistantStatus().then(
            (s) => {
              const st = (s ?? {}) as { enabled?: boolean; keyPresent?: boolean };
              return { enabled: !!st.enabled, ready: !!st.enabled && !!st.keyPresent };
            },
            () => ({ enabled: false, ready: false }),
          ),
    (st) => st && setOwn(st),
    [assistant],
  );
  const state = assistant ? (assistant.status ? { enabled: assistant.status.enabled, ready: assistant.ready } : null) : own;
  const { word, text } = assistantDockView(state, assistant?.messages ?? [], !!assistant?.sending);
  return (
    <button className="assistant-dock" data-tip="打开 AI 助手（对话会持续保留）" onClick={onOpen}>
      <div className="dock-title">
        <Sparkles size={13} />
        AI 助手
        <span className="dock-state">
          <span className={`dock-dot${state?.ready ? " ok" : ""}`} />
          {word}
        </span>
      </div>
      <div className="dock-text">{text}</div>
    </button>
  );
}

function WidgetDock() {
  const [pending, setPending] = useState(false);
  const set = (visible: boolean) => {
    setPending(true);
    api
      .setWidgetVisible(visible)
      .catch(() => {})
      .finally(() => setPending(false));
  };
  return (
    <div className="widget-dock">
      <div className="dock-title">
        <MonitorUp size={13} />
        桌面组件
        <span className="dock-state">常驻置顶</span>
      </div>
      <div className="dock-actions">
        <button className="btn sm" disabled={pending} onClick={() => set(true)}>
          显示
        </button>
        <button className="btn sm ghost" disabled={pending} onClick={() => set(false)}>
          隐藏
        </button>
      </div>
    </div>
  );
}

function CleanupButton() {
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState<number | null>(null);
  const runningRef = useRef(false);
  const bubbleTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(bubbleTimer.current), []);
  const run = async () => {
    if (runningRef.current) return;
    runningRef.current = true;
    setRunning(true);
    setResult(null);
    clearTimeout(bubbleTimer.current);
    const started = Date.now();
    let freed: number;
    try {
      const report = await api.cleanupDevArtifacts();
      freed = Number(report?.freed ?? 0);
    } catch {
      freed = -1;
    }
    const rest = 1100 - (Date.now() - started);
    if (rest > 0) await new Promise((r) => setTimeout(r, rest));
    runningRef.current = false;
    setRunning(false);
    setResult(freed);
    bubbleTimer.current = setTimeout(() => setResult(null), 3600);
  };
  return (
    <>
      <button className={`btn sm cleanup-btn${running ? " running" : ""}`} data-tip="源码构建缓存与旧备份；安装版只清旧备份" onClick={run}>
        <Rocket size={13} />
        {running ? "清理中" : "清理"}
      </button>
      {result !== null && (
        <span className="cleanup-bubble">{result > 0 ? `释放 ${formatBytes(result)}` : result === 0 ? "已清理，无缓存" : "清理失败"}</span>
      )}
    </>
  );
}
