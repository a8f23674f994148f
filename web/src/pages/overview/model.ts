// Pure rules of the overview page: card order, sorting, todo counts, the cards' chips
// and where a dragged card lands.

import type { Project, ProjectTiming, Snapshot, Todo, UsageRow } from "../../api/types";
import { formatMinutes, formatTokens } from "../../lib/format";
import { firstMinutes, rowById, type ChipText, type SortMode } from "../../lib/projectRows";
import { readJson, writeJson } from "../../lib/storage";

export const ORDER_KEY = "palimar.overview.order";

export function loadOverviewOrder(): string[] {
  const v = readJson<unknown>(ORDER_KEY, []);
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
}

export function saveOverviewOrder(order: string[]) {
  writeJson(ORDER_KEY, order);
}

/** Stored ids that still exist, without repeats, then the other projects in snapshot order. */
export function mergeOverviewOrder(stored: string[], projects: Project[]): string[] {
  const ids = new Set(projects.map((p) => p.id));
  const out: string[] = [];
  for (const id of stored) if (ids.has(id) && !out.includes(id)) out.push(id);
  for (const p of projects) if (!out.includes(p.id)) out.push(p.id);
  return out;
}

/** Stable sort of projects by mode; `defaultRank` gives the default order's key. */
export function sortProjects(list: Project[], mode: SortMode, s: Pick<Snapshot, "usage" | "timing">, defaultRank: (p: Project) => number): Project[] {
  const key = (p: Project): number => {
    switch (mode) {
      case "tokens":
        return -(rowById(s.usage ?? [], p.id)?.totalTokens ?? p.tokens ?? 0);
      case "time":
        return -firstMinutes(rowById(s.timing ?? [], p.id));
      case "count":
        return -(p.entryCount ?? 0);
      default:
        return defaultRank(p);
    }
  };
  return list
    .map((p, i) => ({ p, i, k: key(p) }))
    .sort((a, b) => a.k - b.k || a.i - b.i)
    .map((x) => x.p);
}

export const isOpenTodo = (t: Todo) => t.status !== "done";

export function projectTodoCount(todos: Todo[], p: Project): number {
  return todos.filter((t) => isOpenTodo(t) && (t.project === p.name || (!!p.alias && t.project === p.alias))).length;
}

/** The overview card's time chip. */
export function overviewTimeChip(t: ProjectTiming | undefined): ChipText {
  const today = t?.todayMinutes ?? 0;
  const session = t?.sessionMinutes ?? 0;
  const ledger = t?.ledgerMinutes ?? 0;
  const avg = t?.avgMinutes ?? 0;
  let text = "用时 —";
  if (today > 0) text = `今日 ${formatMinutes(today)}`;
  else if (session > 0) text = `用时 ${formatMinutes(session)}`;
  else if (ledger > 0) text = `用时 ~${formatMinutes(ledger)}`;
  else if (avg > 0) text = `周期 ${formatMinutes(avg)}`;
  let title: string;
  if (today > 0) title = `今天活跃 ${formatMinutes(today)}` + (session > 0 ? ` · 本地会话累计 ${formatMinutes(session)}` : "");
  else if (session > 0) title = `本地 Agent 会话累计 ${formatMinutes(session)}（${t?.sessionCount ?? 0} 个会话）`;
  else if (ledger > 0) title = `Agent 会话日志不可读，按账本记录节奏估算约 ${formatMinutes(ledger)}`;
  else if (avg > 0) title = `已完成 ${t?.doneTodos ?? 0} 条待办 · 平均周期 ${formatMinutes(avg)}`;
  else title = "暂无会话或待办周期；导入的 Git 历史不计入用时";
  return { text, title, muted: today <= 0 && session <= 0 && ledger <= 0 && avg <= 0 };
}

/** The overview card's token chip. */
export function overviewTokenChip(u: UsageRow | undefined, p: Project): ChipText & { violet: boolean } {
  const fromGateway = (u?.totalTokens ?? 0) > 0;
  const tokens = fromGateway ? u!.totalTokens : p.tokens ?? 0;
  const shown = tokens > 0 ? formatTokens(tokens) : "0";
  const source = fromGateway ? "网关实测" : tokens > 0 ? "本地会话，仅供参考" : "尚未统计到 Token 消耗";
  return { text: `${shown} tok`, title: `${tokens} Token · ${source}`, violet: tokens > 0 };
}

export interface Rect {
  top: number;
  left: number;
  width: number;
  height: number;
}

/** Where a dragged card goes, from the cards' remembered rectangles and the pointer. */
export function insertionIndex(rects: Rect[], x: number, y: number, draggedIndex: number): number {
  if (!rects.length) return 0;
  let columns = 0;
  for (const r of rects) {
    if (Math.abs(r.top - rects[0].top) <= 1) columns++;
    else break;
  }
  columns = Math.max(1, columns);
  let index = rects.length;
  for (let i = 0; i < rects.length; i++) {
    const r = rects[i];
    if (r.top > y) {
      index = i;
      break;
    }
    if (y >= r.top && y <= r.top + r.height) {
      const before = columns > 1 ? x < r.left + r.width / 2 : y < r.top + r.height / 2;
      if (before) {
        index = i;
        break;
      }
    }
  }
  if (draggedIndex < index) index -= 1;
  return index;
}

export function moveItem<T>(list: T[], from: number, to: number): T[] {
  const out = [...list];
  const [item] = out.splice(from, 1);
  out.splice(to, 0, item);
  return out;
}

/** How many chips go in the first row: all when they fit, else half, fewer until they fit. */
export function splitChipRows(widths: number[], available: number, gap = 6): number {
  const n = widths.length;
  const span = (k: number) => widths.slice(0, k).reduce((a, b) => a + b, 0) + gap * Math.max(0, k - 1);
  if (n <= 1 || span(n) <= available) return n;
  let k = Math.max(1, Math.floor(n / 2));
  while (k > 1 && span(k) > available) k--;
  return k;
}
