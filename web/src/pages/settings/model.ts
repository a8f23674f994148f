// The settings page's editable copy of config.json and the small derivations its
// sections share. The copy follows the stored settings without losing what the user is
// typing: agents write the ledger all the time, and each write brings a new snapshot.

import type { Config, GatewayStatus, HijackStatus, Project, Snapshot } from "../../api/types";
import type { Tone } from "../../lib/kinds";

export interface Badge {
  text: string;
  tone: Tone;
}

function sameValue(a: unknown, b: unknown): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

export function sameConfig(a: Config, b: Config): boolean {
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
  for (const k of keys) if (!sameValue(a[k], b[k])) return false;
  return true;
}

/**
 * The draft after a snapshot: unchanged while the stored settings are the same; when
 * they changed, every key the user has not edited takes the stored value and the edited
 * keys keep what the user typed.
 */
export function mergeDraft(draft: Config, edited: ReadonlySet<string>, previous: Config, stored: Config): Config {
  if (sameConfig(previous, stored)) return draft;
  const next: Config = { ...stored };
  for (const key of edited) if (key in draft) next[key] = draft[key];
  return next;
}

/**
 * The keys the user edited, with the draft's values: what update_config is sent, so
 * that a save never writes back keys another writer changed since the page loaded them.
 */
export function editedKeys(draft: Config, edited: Iterable<string>): Config {
  const out: Config = {};
  for (const key of edited) if (key in draft) out[key] = draft[key];
  return out;
}

/** A number field's value: 0 for an empty or unreadable entry (the native side judges). */
export function numberInput(text: string, fallback = 0): number {
  if (text.trim() === "") return fallback;
  const n = Number(text);
  return Number.isFinite(n) ? n : fallback;
}

export function injectedProjects(projects: Project[]): number {
  return projects.filter((p) => (p.injected ?? []).some((i) => i.injected)).length;
}

export function contractBadge(snapshot: Snapshot): Badge {
  const projects = snapshot.projects ?? [];
  if (!projects.length) return { text: "暂无项目", tone: "muted" };
  const n = injectedProjects(projects);
  return n > 0 ? { text: `${n}/${projects.length} 已注入`, tone: "ok" } : { text: "尚未注入", tone: "muted" };
}

export type { GatewayStatus, HijackStatus } from "../../api/types";

export function gatewayBadge(status: GatewayStatus | undefined): Badge {
  if (!status) return { text: "网关读取中", tone: "muted" };
  return status.running ? { text: `网关运行中 · :${status.port ?? ""}`, tone: "ok" } : { text: "网关已关闭", tone: "muted" };
}

export function hijackFileCount(h: HijackStatus | null | undefined): number {
  if (!h) return 0;
  return Array.isArray(h.files) ? h.files.length : typeof h.files === "number" ? h.files : 0;
}

/** The folder of a file path, either separator. */
export function folderOf(path: string): string {
  const i = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return i > 0 ? path.slice(0, i) : path;
}

/** How many backups per file the cleanup keeps: the stored value, 5 when unset. */
export function backupKeep(config: Config): number {
  const n = Number(config.backupKeep);
  return Number.isFinite(n) && n > 0 ? n : 5;
}
