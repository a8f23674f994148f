// The usage page's figures, apart from its components: daily sums, grid levels, a
// project's tokens and their source, the axis labels and the task costs.

import type { GatewayCall, LocalTokens, Project, ProjectTiming, Todo, TodoUsage, UsageRow } from "../../api/types";
import { rowFor } from "../../lib/projectRows";

export interface UsageTotals {
  tokens: number;
  calls: number;
  gateway: number;
  native: number;
  cacheRead: number;
  cacheWrite: number;
  unobserved: number;
}

/** The rows' figures summed; a row without a figure counts as zero. */
export function usageTotals(rows: UsageRow[]): UsageTotals {
  const sum = (f: (r: UsageRow) => number | undefined) => rows.reduce((n, r) => n + (f(r) ?? 0), 0);
  return {
    tokens: sum((r) => r.totalTokens),
    calls: sum((r) => r.calls),
    gateway: sum((r) => r.gatewayTokens),
    native: sum((r) => r.nativeTokens),
    cacheRead: sum((r) => r.cacheReadTokens),
    cacheWrite: sum((r) => r.cacheWriteTokens),
    unobserved: sum((r) => r.unobservedCalls),
  };
}

export interface DayPoint {
  date: string;
  label: string;
  tokens: number;
  calls: number;
  cumulative: number;
}

/** The rows' series summed by date, oldest first, with a running total. */
export function dailySeries(rows: UsageRow[]): DayPoint[] {
  const byDate = new Map<string, { tokens: number; calls: number }>();
  for (const row of rows) {
    for (const d of row.series ?? []) {
      const cell = byDate.get(d.date) ?? { tokens: 0, calls: 0 };
      cell.tokens += d.tokens ?? 0;
      cell.calls += d.calls ?? 0;
      byDate.set(d.date, cell);
    }
  }
  let cumulative = 0;
  return [...byDate.entries()]
    .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
    .map(([date, c]) => {
      cumulative += c.tokens;
      return { date, label: date.slice(5), tokens: c.tokens, calls: c.calls, cumulative };
    });
}

/** 0 for an idle day, else 1..5 by the share of the busiest day. */
export function activityLevel(tokens: number, max: number): number {
  if (tokens <= 0 || max <= 0) return 0;
  const r = tokens / max;
  if (r <= 0.15) return 1;
  if (r <= 0.35) return 2;
  if (r <= 0.6) return 3;
  if (r <= 0.85) return 4;
  return 5;
}

/** Axis figures: millions with one decimal, thousands, or the number. */
export function axisTokens(n: number): string {
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 1000) return n >= 10_000 ? `${Math.round(n / 1000)}k` : `${(n / 1000).toFixed(1)}k`;
  return String(n);
}

export type TokenSource = "网关" | "混合" | "原生" | "本地" | "—";

export function projectTokens(project: Project, rows: UsageRow[], projects: Project[]): { tokens: number; source: TokenSource } {
  const row = rowFor(rows, project, projects);
  if (row && row.totalTokens > 0) {
    const gateway = row.gatewayTokens ?? row.totalTokens;
    const native = row.nativeTokens ?? 0;
    if (gateway > 0 && native <= 0) return { tokens: row.totalTokens, source: "网关" };
    if (gateway > 0) return { tokens: row.totalTokens, source: "混合" };
    return { tokens: row.totalTokens, source: "原生" };
  }
  if ((project.tokens ?? 0) > 0) return { tokens: project.tokens!, source: "本地" };
  return { tokens: 0, source: "—" };
}

/** The model unless empty or "unknown", else the provider, else "未知模型". */
export function modelLabel(call: GatewayCall): string {
  if (call.model && call.model !== "unknown") return call.model;
  return call.provider || "未知模型";
}

const pad = (n: number) => String(n).padStart(2, "0");
const dateText = (d: Date) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;

/** The first local day a range of `days` takes in ("YYYY-MM-DD"); none for all time. */
export function rangeFirstDay(days: number, now: Date = new Date()): string | null {
  if (days < 1) return null;
  return dateText(new Date(now.getFullYear(), now.getMonth(), now.getDate() - (days - 1)));
}

/** A call is in the range by the local date its stamp begins with, as the report counts it;
 * a call without a date is in every range. */
export function callInRange(call: GatewayCall, firstDay: string | null): boolean {
  const stamp = call.timestamp ?? "";
  return !firstDay || stamp.length < 10 || stamp.slice(0, 10) >= firstDay;
}

/** A done todo is in the range when it was finished on or after its first day. */
export function doneInRange(todo: Todo, firstDay: string | null): boolean {
  if (!firstDay) return true;
  const at = typeof todo.updatedAt === "string" ? Date.parse(todo.updatedAt) : NaN;
  return !Number.isNaN(at) && dateText(new Date(at)) >= firstDay;
}

/** The projects with their local session tokens of the range, once the report gives them;
 * the snapshot's own figures are all-time. */
export function projectsWithLocalTokens(projects: Project[], local: LocalTokens[] | undefined): Project[] {
  if (!local) return projects;
  const byId = new Map(local.map((l) => [l.projectId, l]));
  return projects.map((p) => ({ ...p, tokens: byId.get(p.id)?.tokens ?? 0, tokenSessions: byId.get(p.id)?.sessions ?? 0 }));
}

export function filterCalls(calls: GatewayCall[], provider: string, model: string, firstDay: string | null = null): GatewayCall[] {
  return calls.filter((c) => (!provider || c.provider === provider) && (!model || c.model === model) && callInRange(c, firstDay));
}

export interface TaskCost {
  todo: Todo;
  projectName: string;
  minutes: number;
  tokens: number;
  measured: boolean;
  source: TokenSource;
  updatedAt: string;
}

function minutesBetween(created: unknown, updated: unknown): number {
  const a = typeof created === "string" ? Date.parse(created) : NaN;
  const b = typeof updated === "string" ? Date.parse(updated) : NaN;
  if (Number.isNaN(a) || Number.isNaN(b) || b <= a) return 0;
  return Math.floor((b - a) / 60000);
}

export function taskCosts(todos: Todo[], projects: Project[], rows: UsageRow[], timing: ProjectTiming[], usage: TodoUsage[]): TaskCost[] {
  const out: TaskCost[] = [];
  for (const todo of todos) {
    if (todo.status !== "done") continue;
    const project = projects.find((p) => p.name === todo.project || p.alias === todo.project) ?? projects.find((p) => p.id === todo.project);
    const t = timing.find((r) => (project && (r.projectId === project.id || r.project === project.name)) || r.project === todo.project);
    const measuredRow = usage.find((u) => u.todoId === todo.id);
    const own = project ? projectTokens(project, rows, projects) : { tokens: 0, source: "—" as TokenSource };
    let tokens = 0;
    let measured = false;
    if (measuredRow) {
      tokens = measuredRow.tokens;
      measured = tokens > 0;
    } else if (t && (t.doneTodos ?? 0) > 0) {
      tokens = Math.round(own.tokens / t.doneTodos!);
    }
    out.push({
      todo,
      projectName: project ? project.alias || project.name : todo.project,
      minutes: minutesBetween(todo.createdAt, todo.updatedAt),
      tokens,
      measured,
      source: own.source,
      updatedAt: typeof todo.updatedAt === "string" ? todo.updatedAt : "",
    });
  }
  return out.sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0));
}
