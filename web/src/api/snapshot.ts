import type { Snapshot } from "./types";

const LISTS = ["projects", "agents", "entries", "proposals", "todos", "usage", "timing"] as const;

/** The answer of get_snapshot with every list and record the pages read present. */
export function normalizeSnapshot(value: unknown): Snapshot {
  const s = (value && typeof value === "object" ? { ...(value as Record<string, unknown>) } : {}) as Record<string, unknown>;
  for (const key of LISTS) if (!Array.isArray(s[key])) s[key] = [];
  if (!s.stats || typeof s.stats !== "object") s.stats = {};
  if (!s.config || typeof s.config !== "object") s.config = {};
  if (typeof s.ledgerPath !== "string") s.ledgerPath = "";
  return s as unknown as Snapshot;
}
