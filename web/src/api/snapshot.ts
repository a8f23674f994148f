import type { Snapshot } from "./types";

const LISTS = ["projects", "agents", "entries", "proposals", "todos", "usage", "timing", "skills", "gatewayCalls", "taskUsage", "chatRuns"] as const;
const RECORDS = ["stats", "config", "gatewayHijack"] as const;

/** The answer of get_snapshot with every list and record the pages read present. */
export function normalizeSnapshot(value: unknown): Snapshot {
  const s = (value && typeof value === "object" ? { ...(value as Record<string, unknown>) } : {}) as Record<string, unknown>;
  for (const key of LISTS) if (!Array.isArray(s[key])) s[key] = [];
  for (const key of RECORDS) if (!s[key] || typeof s[key] !== "object" || Array.isArray(s[key])) s[key] = {};
  if (typeof s.ledgerPath !== "string") s.ledgerPath = "";
  return s as Snapshot;
}
