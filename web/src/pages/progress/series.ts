// The numbers behind the trend card: which series a project gets, the points of each,
// the movable window over them and the axis scale. Pure, so the drawing only renders.

import type { CommitInfo, LedgerEntry } from "../../api/types";
import { formatClock, formatMonthDay, parseTime } from "../../lib/format";

export interface ChartPoint {
  t: number;
  ts: string;
  label: string;
  impact: number;
  records: number;
  versions: number;
  files: number;
  lines: number;
  entry?: LedgerEntry;
  dayCommits?: CommitInfo[];
}

export type ChartMode = "task" | "commits" | "empty";
export type ChartMetric = "count" | "impact";

const DAY = 86_400_000;
export const DEFAULT_WINDOW = 60;
const FILL_DAYS = 180;

const parse = (text: string | undefined): number | null => (text ? parseTime(text) : null);

const touched = (e: LedgerEntry) => (Array.isArray(e.filesTouched) ? e.filesTouched.length : 0);
export const hasSize = (e: LedgerEntry) => e.changeScale != null || touched(e) > 0;

function versionsUpTo(commitTimes: number[], t: number): number {
  let n = 0;
  for (const c of commitTimes) if (c <= t) n++;
  return n;
}

const commitTimes = (commits: CommitInfo[]) => commits.map((c) => parse(c.date)).filter((t): t is number => t != null);

/** One point per entry; its impact is the lines added since the previous sized entry plus 3 per touched file. */
export function taskSeries(entries: LedgerEntry[], commits: CommitInfo[]): ChartPoint[] {
  let previous: number | null = null;
  const points: ChartPoint[] = [];
  for (const e of entries) {
    let added = 0;
    const scale = e.changeScale;
    if (scale) {
      const lines = Math.max(0, Number(scale.lines) || 0);
      // A total that drops below half means the agent started counting afresh.
      if (previous == null) added = lines;
      else if (lines >= previous) added = lines - previous;
      else if (lines >= previous / 2) added = 0;
      else added = lines;
      previous = lines;
    }
    const files = touched(e);
    const impact = hasSize(e) ? Math.max(0, Math.round(added + 3 * files)) : 1;
    const t = parse(e.timestamp);
    if (t == null) continue;
    points.push({
      t,
      ts: e.timestamp,
      label: `${formatMonthDay(e.timestamp)} ${formatClock(e.timestamp)}`,
      impact,
      records: 0,
      versions: 0,
      files: files || Number(scale?.files) || 0,
      lines: added,
      entry: e,
    });
  }
  points.sort((a, b) => a.t - b.t);
  const times = commitTimes(commits);
  points.forEach((p, i) => {
    p.records = i + 1;
    p.versions = versionsUpTo(times, p.t);
  });
  return points;
}

const dayStart = (t: number) => {
  const d = new Date(t);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
};
const addDays = (start: number, n: number) => {
  const d = new Date(start);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + n).getTime();
};

function groupByDay<T>(items: T[], time: (item: T) => string | undefined): Map<number, T[]> {
  const days = new Map<number, T[]>();
  for (const item of items) {
    const t = parse(time(item));
    if (t == null) continue;
    const key = dayStart(t);
    const list = days.get(key);
    if (list) list.push(item);
    else days.set(key, [item]);
  }
  return days;
}

function dayKeys(days: Map<number, unknown[]>): number[] {
  const keys = [...days.keys()].sort((a, b) => a - b);
  if (keys.length < 2) return keys;
  const first = keys[0];
  const span = Math.round((keys[keys.length - 1] - first) / DAY);
  if (span > FILL_DAYS) return keys;
  return Array.from({ length: span + 1 }, (_, i) => addDays(first, i));
}

function dayPoint(key: number, count: number): ChartPoint {
  const ts = new Date(key).toISOString();
  return { t: key, ts, label: formatMonthDay(ts), impact: count, records: 0, versions: 0, files: 0, lines: 0 };
}

/** Entries counted per local calendar day. */
export function entryDaySeries(entries: LedgerEntry[], commits: CommitInfo[]): ChartPoint[] {
  const days = groupByDay(entries, (e) => e.timestamp);
  const times = commitTimes(commits);
  let records = 0;
  return dayKeys(days).map((key) => {
    const list = days.get(key) ?? [];
    records += list.length;
    const p = dayPoint(key, list.length);
    p.records = records;
    p.versions = versionsUpTo(times, addDays(key, 1) - 1);
    if (list.length) p.entry = list[list.length - 1];
    return p;
  });
}

/** Commits counted per local calendar day. */
export function commitDaySeries(commits: CommitInfo[]): ChartPoint[] {
  const days = groupByDay(commits, (c) => c.date);
  let versions = 0;
  return dayKeys(days).map((key) => {
    const list = days.get(key) ?? [];
    versions += list.length;
    const p = dayPoint(key, list.length);
    p.versions = versions;
    p.dayCommits = list;
    return p;
  });
}

export function automaticMode(entries: LedgerEntry[], commits: CommitInfo[]): ChartMode {
  const sized = entries.filter(hasSize).length;
  if (sized >= 2 || (entries.length > 0 && commits.length === 0)) return "task";
  if (commits.length > 0) return "commits";
  return "empty";
}

export function chartMetric(entries: LedgerEntry[]): ChartMetric {
  return entries.length > 0 && !entries.some(hasSize) ? "count" : "impact";
}

export function buildSeries(mode: ChartMode, metric: ChartMetric, entries: LedgerEntry[], commits: CommitInfo[]): ChartPoint[] {
  if (mode === "commits") return commitDaySeries(commits);
  if (mode === "task") return metric === "count" ? entryDaySeries(entries, commits) : taskSeries(entries, commits);
  return [];
}

// ---- the window over the series ----

export interface ViewWindow {
  start: number;
  size: number;
}

export const clamp = (x: number, lo: number, hi: number) => Math.min(Math.max(x, lo), Math.max(lo, hi));

export function defaultWindow(n: number): ViewWindow {
  return { start: Math.max(0, n - DEFAULT_WINDOW), size: Math.min(DEFAULT_WINDOW, Math.max(1, n)) };
}

export function zoomWindow(w: ViewWindow, factor: number, anchor: number, n: number): ViewWindow {
  const size = clamp(Math.round(w.size * factor), Math.min(5, n), n);
  const start = clamp(Math.round(w.start + w.size * anchor - size * anchor), 0, Math.max(0, n - size));
  return { start, size };
}

export function panWindow(w: ViewWindow, direction: number, n: number): ViewWindow {
  const step = Math.max(1, Math.floor(w.size / 3));
  return { start: clamp(w.start + direction * step, 0, Math.max(0, n - w.size)), size: w.size };
}

export function windowAtEnd(w: ViewWindow, n: number): ViewWindow {
  return { start: Math.max(0, n - w.size), size: w.size };
}

/** Dragging the chart itself: moving the pointer right shows earlier points. */
export function dragChart(startAtPress: number, pressX: number, x: number, size: number, width: number, n: number): number {
  return clamp(startAtPress + Math.round(((pressX - x) * size) / Math.max(1, width)), 0, Math.max(0, n - size));
}

export const canMove = (w: ViewWindow, n: number) => n > w.size;

// ---- the brush strip ----

export type BrushDrag = "left" | "right" | "pan";

export const BRUSH_TOLERANCE_PX = 9;

/** What a press at `p` (0..1 of the strip) grabs, and the window after the press. */
export function brushPress(w: ViewWindow, n: number, p: number, stripWidth: number): { drag: BrushDrag; window: ViewWindow } {
  const tolerance = BRUSH_TOLERANCE_PX / Math.max(1, stripWidth);
  const left = w.start / n;
  const right = (w.start + w.size) / n;
  if (Math.abs(p - left) <= tolerance) return { drag: "left", window: w };
  if (Math.abs(p - right) <= tolerance) return { drag: "right", window: w };
  if (p < left - tolerance || p > right + tolerance) {
    return { drag: "pan", window: { start: clamp(Math.round(p * n - w.size / 2), 0, n - w.size), size: w.size } };
  }
  return { drag: "pan", window: w };
}

/** Dragging the brush box: moving right shows later points. */
export function brushPan(startAtPress: number, pressX: number, x: number, stripWidth: number, size: number, n: number): number {
  return clamp(startAtPress + Math.round(((x - pressX) / Math.max(1, stripWidth)) * n), 0, Math.max(0, n - size));
}

export function brushEdge(w: ViewWindow, edge: "left" | "right", p: number, n: number): ViewWindow {
  const m = Math.min(5, n);
  const a = Math.round(p * n);
  const end = w.start + w.size;
  if (edge === "left") {
    const start = clamp(a, 0, end - m);
    return { start, size: end - start };
  }
  const newEnd = clamp(a, w.start + m, n);
  return { start: w.start, size: newEnd - w.start };
}

/** The sparkline of the whole series in a 1000 × 34 box: the line and the area under it. */
export function sparkline(points: Pick<ChartPoint, "impact">[]): { line: string; area: string } {
  if (!points.length) return { line: "", area: "" };
  let last = 0;
  const values = points.map((p) => {
    if (Number.isFinite(p.impact)) last = p.impact;
    return last;
  });
  const max = Math.max(1, ...values);
  const n = values.length;
  const coords = values.map((v, i) => {
    const x = n === 1 ? 500 : (i / (n - 1)) * 1000;
    const y = 31 - (v / max) * 27;
    return `${round2(x)},${round2(y)}`;
  });
  const line = coords.join(" ");
  const firstX = n === 1 ? 500 : 0;
  const lastX = n === 1 ? 500 : 1000;
  return { line, area: `${firstX},34 ${line} ${lastX},34` };
}

const round2 = (v: number) => Math.round(v * 100) / 100;

// ---- axes ----

export function niceCeil(v: number): number {
  if (v <= 0) return 1;
  const t = 1.08 * v;
  const n = t / 5;
  const r = 10 ** Math.floor(Math.log10(n));
  const factor = [1, 2, 2.5, 5, 10].find((f) => f >= n / r) ?? 10;
  const s = r * factor;
  return Math.ceil(t / s) * s;
}

export function yTop(peak: number, mode: ChartMode, metric: ChartMetric): number {
  if (mode === "task" && metric === "count") return Math.max(2, Math.ceil(peak * 1.2));
  return Math.max(1.25, niceCeil(peak));
}

export function yTickLabel(v: number): string {
  if (v >= 10000) return `${Math.round(v / 1000)}k`;
  if (v >= 1000) return `${(v / 1000).toFixed(1)}k`;
  return String(Math.round(v));
}

const HOUR = 3_600_000;

export function xDomain(visible: Pick<ChartPoint, "t">[]): [number, number] {
  if (!visible.length) return [0, 1];
  const lo = Math.min(...visible.map((p) => p.t));
  const hi = Math.max(...visible.map((p) => p.t));
  const span = hi - lo;
  if (span < 1) return [lo - HOUR / 2, hi + HOUR / 2];
  return [lo - span * 0.04, hi + span * 0.04];
}

/** Hours and minutes for a window of at most two days, else month and day. */
export function xTickFormatter(visible: Pick<ChartPoint, "t">[]): (t: number) => string {
  const span = visible.length ? Math.max(...visible.map((p) => p.t)) - Math.min(...visible.map((p) => p.t)) : 0;
  return span <= 2 * DAY
    ? (t) => formatClock(new Date(t).toISOString())
    : (t) => formatMonthDay(new Date(t).toISOString());
}

/** The first point with the highest impact, or -1 when nothing rises above 0. */
export function peakIndex(visible: Pick<ChartPoint, "impact">[]): number {
  let best = -1;
  let max = 0;
  visible.forEach((p, i) => {
    if (p.impact > max) {
      max = p.impact;
      best = i;
    }
  });
  return best;
}

export function meanImpact(points: Pick<ChartPoint, "impact">[]): number {
  return points.length ? points.reduce((s, p) => s + p.impact, 0) / points.length : 0;
}

// ---- texts of the card ----

export function headSummary(mode: ChartMode, metric: ChartMetric, series: ChartPoint[]): string {
  const max = series.reduce((m, p) => Math.max(m, p.impact), 0);
  const mean = meanImpact(series);
  const total = series.reduce((s, p) => s + p.impact, 0);
  if (mode === "commits") return `${total} 次提交 · 峰值 ${max}/天 · ${series.filter((p) => p.impact > 0).length} 天有提交`;
  if (metric === "count") return `${total} 条记录 · 峰值 ${max} 条/天${mean > 0 ? ` · 均值 ${mean.toFixed(1)} 条/天` : ""}`;
  return `${series.length} 次任务 · 峰值 +${max}${mean > 0 ? ` · 均值 +${Math.round(mean)}` : ""}`;
}

export function rangeText(w: ViewWindow, n: number, mode: ChartMode): string {
  if (n === 0) return "0";
  return `${w.start + 1}-${Math.min(w.start + w.size, n)} / ${n}${mode === "commits" ? " 天" : ""}`;
}
