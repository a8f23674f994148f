import type { Device } from "../api/types";

export const deviceScopeLabels: Record<string, string> = {
  all: "全部权限",
  read: "读取",
  capture: "速记/待办",
  run: "执行",
  manage: "审批管理",
};

const LOOPBACK = ["", "127.0.0.1", "::1", "localhost", "local"];

export function peerLinkKind(address: string | undefined): string {
  const a = (address ?? "").trim();
  if (LOOPBACK.includes(a)) return "USB / 中继";
  if (a.startsWith("10.") || a.startsWith("192.168.")) return "局域网";
  const m = /^(\d+)\.(\d+)\./.exec(a);
  if (m) {
    const [first, second] = [Number(m[1]), Number(m[2])];
    if (first === 172 && second >= 16 && second <= 31) return "局域网";
    if (first === 100 && second >= 64 && second <= 127) return "组网";
  }
  return "远程直连";
}

export function describePeerLink(address: string | undefined): string {
  const a = (address ?? "").trim();
  if (!a) return "未知链路";
  if (LOOPBACK.includes(a)) return "回环（USB 数据线或中继隧道）";
  return `${peerLinkKind(a)} · ${a}`;
}

export function formatAgo(ms: number, now = Date.now()): string {
  const diff = Math.max(0, now - ms);
  if (diff < 10_000) return "刚刚";
  if (diff < 60_000) return `${Math.floor(diff / 1000)} 秒前`;
  if (diff < 3_600_000) return `${Math.floor(diff / 60_000)} 分钟前`;
  return new Date(ms).toLocaleString("zh-CN");
}

/** The paired, unrevoked device seen most recently within 35 s, if any. */
export function connectedDevice(devices: Device[], now = Date.now()): Device | null {
  let best: Device | null = null;
  for (const d of devices ?? []) {
    if (!d.paired || d.revoked) continue;
    if (!(now - d.lastSeenAt < 35_000)) continue;
    if (!best || d.lastSeenAt > best.lastSeenAt) best = d;
  }
  return best;
}
