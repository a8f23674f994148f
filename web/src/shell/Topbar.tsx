import { Bot, PanelLeftClose, PanelLeftOpen, Power, RefreshCw, Search, Smartphone, Zap } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { api } from "../api/native";
import type { Device } from "../api/types";
import { useDialog } from "../components/DialogProvider";
import type { Notify } from "../components/ToastStack";
import { useAction, useLoad } from "../lib/useAsync";
import { connectedDevice, describePeerLink, deviceScopeLabels, formatAgo, peerLinkKind } from "./phone";

export interface TopbarProps {
  title: string;
  subtitle: ReactNode;
  refreshing: boolean;
  onRefresh: () => void;
  onQuickCapture?: () => void;
  captureDisabled?: boolean;
  onOpenWorkspace?: () => void;
  workspaceUnread?: number;
  sidebarHidden: boolean;
  onToggleSidebar: () => void;
  onOpenSearch?: () => void;
  onOpenPhoneConnect?: () => void;
  onNotify: Notify;
}

export function Topbar(p: TopbarProps) {
  const unread = p.workspaceUnread ?? 0;
  return (
    <header className="topbar">
      <button
        className="icon-btn"
        data-tip={p.sidebarHidden ? "展开侧边栏" : "收起侧边栏，给对话留出更多空间"}
        aria-label={p.sidebarHidden ? "展开侧边栏" : "收起侧边栏"}
        onClick={p.onToggleSidebar}
      >
        {p.sidebarHidden ? <PanelLeftOpen size={17} /> : <PanelLeftClose size={17} />}
      </button>
      <div className="topbar-title">
        <h1>{p.title}</h1>
        <p>{p.subtitle}</p>
      </div>
      <div className="topbar-actions">
        <PhonePresence onOpenPhoneConnect={p.onOpenPhoneConnect} onNotify={p.onNotify} />
        {p.onOpenPhoneConnect && (
          <button className="btn icon" aria-label="连接手机：直接生成局域网 / 公共中继配对二维码" data-tip="连接手机：直接生成局域网 / 公共中继配对二维码" onClick={p.onOpenPhoneConnect}>
            <Smartphone size={16} />
          </button>
        )}
        {p.onOpenSearch && (
          <button className="btn icon" data-tip="搜索项目、待办与所有 Agent 对话" aria-label="全局搜索" onClick={p.onOpenSearch}>
            <Search size={16} />
          </button>
        )}
        {p.onOpenWorkspace && (
          <span className="badge-wrap">
            <button
              className="btn icon"
              data-tip="Agent 工作台（Claude Code / Codex / OpenCode / Copilot）"
              aria-label={unread > 0 ? `Agent 工作台，${unread} 个未读会话` : "Agent 工作台"}
              onClick={p.onOpenWorkspace}
            >
              <Bot size={16} />
            </button>
            {unread > 0 && <span className="badge">{unread > 99 ? "99+" : unread}</span>}
          </span>
        )}
        <button className="btn icon" aria-label="刷新快照" data-tip="刷新快照" onClick={p.onRefresh}>
          <RefreshCw size={16} className={p.refreshing ? "spin" : ""} />
        </button>
        {p.onQuickCapture && (
          <button className="btn primary" disabled={p.captureDisabled} onClick={p.onQuickCapture}>
            <Zap size={14} />
            速记
          </button>
        )}
      </div>
    </header>
  );
}

const shortTime = (ms?: number) =>
  ms ? new Date(ms).toLocaleString("zh-CN", { month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", hour12: false }) : "—";

export function PhonePresence({ onOpenPhoneConnect, onNotify }: { onOpenPhoneConnect?: () => void; onNotify: Notify }) {
  const [device, setDevice] = useState<Device | null>(null);
  const [open, setOpen] = useState(false);
  const [, tick] = useState(0);
  const box = useRef<HTMLDivElement>(null);
  const dialog = useDialog();

  // Each poll is a round; useLoad drops a round's answer once a newer round has begun.
  const [round, setRound] = useState(0);
  useEffect(() => {
    const poll = () => {
      if (document.visibilityState !== "hidden") setRound((n) => n + 1);
    };
    const timer = setInterval(poll, 4000);
    window.addEventListener("focus", poll);
    document.addEventListener("visibilitychange", poll);
    return () => {
      clearInterval(timer);
      window.removeEventListener("focus", poll);
      document.removeEventListener("visibilitychange", poll);
    };
  }, []);
  // A hidden window skips the read; an unreadable device list counts as no phone.
  useLoad(
    () => (document.visibilityState === "hidden" ? Promise.resolve(undefined) : api.companionDevices().then((list) => connectedDevice(list ?? []), () => null)),
    (d) => {
      if (d === undefined) return;
      setDevice(d);
      if (!d) setOpen(false);
    },
    [round],
  );

  useEffect(() => {
    if (!open) return;
    const t = setInterval(() => tick((n) => n + 1), 1000);
    const onDown = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && setOpen(false);
    document.addEventListener("mousedown", onDown);
    window.addEventListener("keydown", onKey);
    return () => {
      clearInterval(t);
      document.removeEventListener("mousedown", onDown);
      window.removeEventListener("keydown", onKey);
    };
  }, [open]);

  const { busy, run: revoke } = useAction(async (id: string, name: string) => {
    await api.companionRevokeDevice(id);
    setDevice(null);
    setOpen(false);
    onNotify("ok", `已断开与「${name}」的连接，需重新扫码才能再连`);
  }, onNotify);

  if (!device) return null;
  const name = device.name?.trim() || "已配对手机";
  const kind = peerLinkKind(device.lastPeer);
  const disconnect = async () => {
    if (busy) return;
    const ok = await dialog.confirm({
      title: "断开手机连接",
      message: `立即断开「${name}」并吊销它的访问密钥？之后这台手机需要重新扫码配对才能再连接电脑。`,
      confirmText: "断开连接",
      danger: true,
    });
    if (ok) await revoke(device.id, name);
  };
  const id = device.id ?? "";
  return (
    <div className="phone-presence" ref={box}>
      <button className="phone-chip" data-tip={`手机已连接：${name}（${kind}）`} onClick={() => setOpen((o) => !o)}>
        <span className="phone-dot" />
        {name}
        <span className="muted">{kind}</span>
      </button>
      <button className="icon-btn" aria-label="断开手机连接（立即吊销这台手机的访问权限）" data-tip="断开手机连接（立即吊销这台手机的访问权限）" disabled={busy} onClick={disconnect}>
        <Power size={14} />
      </button>
      {open && (
        <div className="phone-popover">
          <div className="row" style={{ marginBottom: 6 }}>
            <strong>{name}</strong>
            <span className="chip ok">已连接</span>
          </div>
          <div className="kv-row"><span>连接方式</span><span>{describePeerLink(device.lastPeer)}</span></div>
          <div className="kv-row"><span>最近活跃</span><span>{formatAgo(device.lastSeenAt)} · {shortTime(device.lastSeenAt)}</span></div>
          <div className="kv-row"><span>设备 ID</span><span data-tip={id}>{id ? (id.length > 10 ? id.slice(0, 10) + "…" : id) : "—"}</span></div>
          <div className="kv-row"><span>设备权限</span><span>{device.scopes?.length ? device.scopes.map((s) => deviceScopeLabels[s] ?? s).join("、") : "默认权限"}</span></div>
          <div className="kv-row"><span>配对时间</span><span>{shortTime(device.createdAt)}</span></div>
          <div className="kv-row"><span>租约到期</span><span>{shortTime(device.expiresAt)}</span></div>
          <div className="row" style={{ marginTop: 10, justifyContent: "flex-end" }}>
            {onOpenPhoneConnect && (
              <button className="btn sm" onClick={() => { setOpen(false); onOpenPhoneConnect(); }}>打开连接手机</button>
            )}
            <button className="btn sm danger" disabled={busy} onClick={disconnect}>{busy ? "断开中…" : "断开连接"}</button>
          </div>
        </div>
      )}
    </div>
  );
}
