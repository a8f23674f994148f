// What the workspace drawer remembers in the page's storage (what the user saw, renamed
// and removed), the rules built on it, and the unread count the top bar shows.
import { useEffect, useState } from "react";
import { api } from "../../api/native";
import type { AgentSession } from "../../api/types";
import { CHAT_AGENTS, chatTitle } from "./chatStream";

export const CHAT_AGENT_LABELS: [string, string][] = [
  ["claude-code", "Claude Code"],
  ["codex", "Codex"],
  ["opencode", "OpenCode"],
  ["copilot-cli", "GitHub Copilot"],
];

export const SEEN_KEY = "workspace-seen.v1";
export const ALIAS_KEY = "workspace-alias.v1";
export const HIDDEN_KEY = "workspace-hidden.v1";
export const COLLAPSED_KEY = "workspace-rail-collapsed.v1";

function readJson<T>(key: string, valid: (v: unknown) => v is T, fallback: T): T {
  try {
    const raw = localStorage.getItem(key);
    if (raw === null) return fallback;
    const v: unknown = JSON.parse(raw);
    return valid(v) ? v : fallback;
  } catch {
    return fallback;
  }
}

function writeJson(key: string, value: unknown) {
  try {
    localStorage.setItem(key, JSON.stringify(value));
  } catch {
    /* storage is a convenience here; a full one only forgets */
  }
}

const isTextMap = (v: unknown): v is Record<string, string> =>
  !!v && typeof v === "object" && !Array.isArray(v) && Object.values(v).every((x) => typeof x === "string");
const isTextList = (v: unknown): v is string[] => Array.isArray(v) && v.every((x) => typeof x === "string");

export const readSeen = () => readJson(SEEN_KEY, isTextMap, {});
export const storeSeen = (seen: Record<string, string>) => writeJson(SEEN_KEY, seen);
export const readAliases = () => readJson(ALIAS_KEY, isTextMap, {});
export const storeAliases = (aliases: Record<string, string>) => writeJson(ALIAS_KEY, aliases);
export const readHidden = () => readJson(HIDDEN_KEY, isTextList, []);
export const storeHidden = (hidden: string[]) => writeJson(HIDDEN_KEY, hidden);

export function readCollapsed(): boolean {
  try {
    return localStorage.getItem(COLLAPSED_KEY) === "1";
  } catch {
    return false;
  }
}

export function storeCollapsed(collapsed: boolean) {
  try {
    localStorage.setItem(COLLAPSED_KEY, collapsed ? "1" : "0");
  } catch {
    /* as above */
  }
}

export function agentLabel(agentId: string): string {
  return CHAT_AGENT_LABELS.find(([id]) => id === agentId)?.[1] ?? agentId;
}

export function displayTitle(s: AgentSession, aliases: Record<string, string>): string {
  return aliases[s.id] || chatTitle(s.title);
}

// Agents stamp sessions in UTC ("Z") or with a local offset: times are compared as
// instants, and a text that is not a time sorts as the oldest.
const instant = (t: string | undefined) => {
  const ms = t ? Date.parse(t) : NaN;
  return Number.isNaN(ms) ? -Infinity : ms;
};

export function isUnread(s: AgentSession, seen: Record<string, string>): boolean {
  if (!s.id || !s.updatedAt) return false;
  const last = seen[s.id];
  return last === undefined || (last !== s.updatedAt && instant(last) < instant(s.updatedAt));
}

/** A session worth an entry: a chat agent's, not removed, with something to continue. */
function listable(s: AgentSession, hidden: readonly string[]): boolean {
  return CHAT_AGENTS.has(s.agentId) && !hidden.includes(s.id) && (s.id.startsWith("draft-") || s.messageCount > 0 || !!s.source);
}

export function visibleSessions(
  list: AgentSession[],
  search: string,
  aliases: Record<string, string> = {},
  hidden: readonly string[] = [],
): AgentSession[] {
  const q = search.trim().toLowerCase();
  return list
    .filter((s) => listable(s, hidden))
    .filter((s) => !q || `${displayTitle(s, aliases)} ${s.project} ${s.agent}`.toLowerCase().includes(q))
    .sort((a, b) => instant(b.updatedAt) - instant(a.updatedAt));
}

const WEEK_MS = 604_800_000;

/** Unread sessions of the last seven days, as the top bar counts them. */
export function countUnread(list: AgentSession[], seen: Record<string, string>, hidden: readonly string[], now = Date.now()): number {
  const since = now - WEEK_MS;
  return list.filter((s) => listable(s, hidden) && !s.id.startsWith("draft-") && instant(s.updatedAt) >= since && isUnread(s, seen)).length;
}

export function entryAge(updatedAt: string, now = Date.now()): string {
  const t = Date.parse(updatedAt);
  if (!updatedAt || Number.isNaN(t)) return "";
  const minutes = Math.floor(Math.max(0, now - t) / 60_000);
  if (minutes < 1) return "刚刚";
  if (minutes < 60) return `${minutes} 分钟前`;
  if (minutes < 1440) return `${Math.floor(minutes / 60)} 小时前`;
  return `${Math.floor(minutes / 1440)} 天前`;
}

/** The agent a session is handed to: the first other chat agent. */
export function handOverTarget(agentId: string): string {
  return CHAT_AGENT_LABELS.find(([id]) => id !== agentId)![0];
}

export function handOverText(fromAgent: string, messages: { role: string; text: string }[]): string {
  const lines = messages
    .slice(-8)
    .map((m) => `${m.role === "user" ? "用户" : "助手"}：${Array.from(String(m.text ?? "")).slice(0, 400).join("")}`)
    .join("\n\n");
  return `继续这个任务（上下文来自 ${fromAgent}）：\n\n${lines}\n\n请先概括当前进度，再继续。`;
}

const UNREAD_SCAN_MS = 120_000;

/** The top bar's count: scanned while the drawer is closed, kept while it is open. */
export function useWorkspaceUnreadCount(drawerOpen: boolean): number {
  const [count, setCount] = useState(0);
  useEffect(() => {
    if (drawerOpen) return;
    let gone = false;
    const scan = () => {
      if (document.visibilityState === "hidden") return;
      api
        .scanSessions(false)
        .then((list) => {
          if (!gone) setCount(countUnread(list, readSeen(), readHidden()));
        })
        .catch(() => {
          /* the badge keeps its last value; the drawer reports scan failures */
        });
    };
    scan();
    const timer = setInterval(scan, UNREAD_SCAN_MS);
    return () => {
      gone = true;
      clearInterval(timer);
    };
  }, [drawerOpen]);
  return count;
}
