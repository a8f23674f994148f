// Which projects the user touched last, kept in local storage.

import { readJson, writeJson } from "./storage";
import { normalizePathKey } from "./paths";

const IDS = "palimar.recent.projects.v1";
const TIMES = "palimar.recent.projects.at.v1";
const CHAT = "palimar.recent.chat.projects.v1";

export function loadRecentProjects(): string[] {
  const v = readJson<unknown>(IDS, []);
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
}

export function loadRecentProjectTimes(): Record<string, number> {
  const v = readJson<unknown>(TIMES, {});
  const out: Record<string, number> = {};
  if (v && typeof v === "object" && !Array.isArray(v)) {
    for (const [k, t] of Object.entries(v)) if (typeof t === "number" && Number.isFinite(t)) out[k] = t;
  }
  return out;
}

export function touchRecentProject(id: string, now = Date.now()) {
  if (!id) return;
  writeJson(IDS, [id, ...loadRecentProjects().filter((x) => x !== id)].slice(0, 24));
  writeJson(TIMES, { ...loadRecentProjectTimes(), [id]: now });
}

export function recentProjectRank(id: string): number {
  const at = loadRecentProjects().indexOf(id);
  return at < 0 ? Number.MAX_SAFE_INTEGER : at;
}

export function saveRecentProjects(order: string[]) {
  writeJson(IDS, order.slice(0, 200));
}

export interface RecentChatProject {
  key: string;
  at: number;
}

export function loadRecentChatProjects(): RecentChatProject[] {
  const v = readJson<unknown>(CHAT, []);
  if (!Array.isArray(v)) return [];
  return v
    .filter((x): x is RecentChatProject => !!x && typeof x.key === "string" && typeof x.at === "number")
    .sort((a, b) => b.at - a.at)
    .slice(0, 60);
}

export function touchRecentChatProject(key: string, now = Date.now()) {
  if (!key || !key.trim()) return;
  const norm = normalizePathKey(key);
  const rest = loadRecentChatProjects().filter((x) => normalizePathKey(x.key) !== norm && x.key !== key);
  writeJson(CHAT, [{ key, at: now }, ...rest].slice(0, 60));
}

export function recentChatProjectTime(project: { path?: string; name?: string }): number {
  const path = normalizePathKey(project.path ?? "");
  const name = (project.name ?? "").trim();
  let best = 0;
  for (const item of loadRecentChatProjects()) {
    if ((path && normalizePathKey(item.key) === path) || (name && item.key === name)) best = Math.max(best, item.at);
  }
  return best;
}
