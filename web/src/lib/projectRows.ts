// Rules both project views share: the sort modes, a project's usage and timing row,
// its first non-zero minutes, the text filter and the chips' shape.

import type { Project, ProjectTiming } from "../api/types";

export type SortMode = "default" | "tokens" | "time" | "count";
export const projectSortModes: { id: SortMode; label: string }[] = [
  { id: "default", label: "默认" },
  { id: "tokens", label: "Token 消耗" },
  { id: "time", label: "耗时" },
  { id: "count", label: "累计次数" },
];

/** A project's row: by id, else by name when exactly one registered project has that name. */
export function rowFor<T extends { projectId?: string; project: string }>(rows: T[], project: Project, projects: Project[]): T | undefined {
  const byId = rows.find((r) => r.projectId && r.projectId === project.id);
  if (byId) return byId;
  const sameName = projects.filter((p) => p.name === project.name).length;
  if (sameName !== 1) return undefined;
  return rows.find((r) => !r.projectId && r.project === project.name);
}

export const rowById = <T extends { projectId?: string }>(rows: T[], id: string) => rows.find((r) => r.projectId === id);

export function firstMinutes(t: ProjectTiming | undefined): number {
  if (!t) return 0;
  for (const v of [t.todayMinutes, t.sessionMinutes, t.ledgerMinutes, t.avgMinutes]) if ((v ?? 0) > 0) return v!;
  return 0;
}

export function matchesQuery(p: Project, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  return [p.name, p.alias, p.path, p.note].some((v) => (v ?? "").toLowerCase().includes(q));
}

export interface ChipText {
  text: string;
  title: string;
  muted?: boolean;
}
