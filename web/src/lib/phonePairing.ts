import type { Device, PairingInfo } from "../api/types";

export type PairRoute = "lan" | "public";
export type PairingState = "none" | "pending" | "paired" | "expired" | "removed";

function isPrivateV4(host: string): boolean {
  if (host.startsWith("10.") || host.startsWith("192.168.")) return true;
  const m = /^172\.(\d+)\./.exec(host);
  return !!m && Number(m[1]) >= 16 && Number(m[1]) <= 31;
}

function isMeshV4(host: string): boolean {
  const m = /^100\.(\d+)\./.exec(host);
  return !!m && Number(m[1]) >= 64 && Number(m[1]) <= 127;
}

function hostOf(url: string): string {
  return url.replace(/^https?:\/\//i, "").split("/")[0].split(":")[0];
}

// This build carries no built-in public relay; its room paths still mark a relay link.
export function pairingRouteKind(url: string): string {
  const host = hostOf(url);
  if (host === "127.0.0.1" || host === "localhost") return "USB/本机";
  if (isPrivateV4(host)) return "局域网";
  if (isMeshV4(host)) return "组网";
  if (url.includes("/v1/room/")) return "公共中继";
  return "自建中继";
}

export function maskedPairingUrl(url: string): string {
  return pairingRouteKind(url).includes("中继") ? "已配置（点「复制中继地址」获取）" : url;
}

export function describeLastPeer(peer: string | undefined): string {
  const a = (peer ?? "").trim();
  if (!a) return "未连接";
  if (a === "127.0.0.1" || a === "::1" || a === "local") return "回环（USB 或中转）";
  if (isPrivateV4(a)) return `局域网 ${a}`;
  if (isMeshV4(a)) return `组网 ${a}`;
  return `远程 ${a}`;
}

export function deviceStatus(d: Device, now = Date.now()): { text: string; tone: "muted" | "ok" | "warn" } {
  if (d.revoked) return { text: "已吊销", tone: "muted" };
  if (now > (d.expiresAt ?? 0)) return { text: "已过期", tone: "muted" };
  if (d.paired) return { text: "已配对", tone: "ok" };
  return { text: "待扫码", tone: "warn" };
}

export function pairingState(info: PairingInfo | null, devices: Device[], now = Date.now()): PairingState {
  if (!info) return "none";
  const d = devices.find((x) => x.id === info.deviceId);
  if (d) {
    if (d.paired) return "paired";
    return now > (d.expiresAt ?? 0) ? "expired" : "pending";
  }
  return now > info.expiresAt ? "expired" : "removed";
}

export function timeText(ms: number | undefined): string {
  return ms && ms > 0 ? new Date(ms).toLocaleString() : "从未";
}

// The QR as an image source: the SVG travels as data, never as markup in the page.
export function qrImageSource(svg: string): string {
  const bytes = new TextEncoder().encode(svg);
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  return `data:image/svg+xml;base64,${btoa(binary)}`;
}
