import { describe, expect, it } from "vitest";
import type { CommitInfo, LedgerEntry } from "../../api/types";
import {
  automaticMode,
  brushEdge,
  brushPress,
  buildSeries,
  chartMetric,
  commitDaySeries,
  defaultWindow,
  dragChart,
  entryDaySeries,
  headSummary,
  niceCeil,
  panWindow,
  rangeText,
  sparkline,
  taskSeries,
  xDomain,
  yTickLabel,
  yTop,
  zoomWindow,
} from "./series";

const at = (day: number, hour = 10) => new Date(2026, 0, day, hour, 0, 0).toISOString();
const entry = (i: number, extra: Partial<LedgerEntry> = {}): LedgerEntry => ({ id: `e${i}`, kind: "agent_record", timestamp: at(1, i), summary: `s${i}`, ...extra });
const sized = (i: number, lines: number, files: string[] = []) => entry(i, { changeScale: { lines, files: files.length }, filesTouched: files });
const commit = (i: number, date: string): CommitInfo => ({ hash: `h${i}`.padEnd(40, "0"), short: `h${i}`, subject: `c${i}`, author: "me", date });

describe("task series", () => {
  it("impact is the growth of the line total plus 3 per touched file", () => {
    const points = taskSeries(
      [
        sized(1, 10, ["a"]), // first: all 10 lines
        sized(2, 25), // growth 15
        sized(3, 40, ["a", "b"]), // growth 15 + 6
        sized(4, 25), // drop to half or more: 0 new lines
        sized(5, 30), // growth from 25: 5
        sized(6, 8, ["c"]), // drop under half: restarts at 8
        entry(7), // no size: 1
      ],
      [],
    );
    expect(points.map((p) => p.impact)).toEqual([13, 15, 21, 0, 5, 11, 1]);
    expect(points.map((p) => p.records)).toEqual([1, 2, 3, 4, 5, 6, 7]);
  });

  it("drops unparsable times, sorts by time and counts commits not later than each point", () => {
    const entries = [entry(5), entry(1, { timestamp: "not a time" }), entry(2)];
    const points = taskSeries(entries, [commit(1, at(1, 3)), commit(2, at(1, 5)), commit(3, "garbage")]);
    expect(points.map((p) => p.entry?.id)).toEqual(["e2", "e5"]);
    expect(points.map((p) => p.versions)).toEqual([0, 2]);
  });
});

describe("day series", () => {
  it("fills empty days between the first and last day", () => {
    const points = commitDaySeries([commit(1, at(1)), commit(2, at(1, 15)), commit(3, at(4))]);
    expect(points.map((p) => p.impact)).toEqual([2, 0, 0, 1]);
    expect(points.map((p) => p.versions)).toEqual([2, 2, 2, 3]);
    expect(points[0].dayCommits?.map((c) => c.short)).toEqual(["h1", "h2"]);
  });

  it("over more than 180 days keeps only the days with commits", () => {
    const points = commitDaySeries([commit(1, at(1)), commit(2, at(200))]);
    expect(points.map((p) => p.impact)).toEqual([1, 1]);
  });

  it("entries per day keep the day's last entry and a running total", () => {
    const points = entryDaySeries([entry(1), entry(2), entry(3, { timestamp: at(3) })], []);
    expect(points.map((p) => [p.impact, p.records, p.entry?.id])).toEqual([
      [2, 2, "e2"],
      [0, 2, undefined],
      [1, 3, "e3"],
    ]);
  });
});

describe("mode and metric", () => {
  it.each([
    ["two sized entries beat commits", [sized(1, 3), sized(2, 5)], [commit(1, at(1))], "task", "impact"],
    ["entries without commits", [entry(1)], [], "task", "count"],
    ["one sized entry and commits", [sized(1, 3)], [commit(1, at(1))], "commits", "impact"],
    ["nothing", [], [], "empty", "impact"],
  ])("%s", (_n, entries, commits, mode, metric) => {
    expect(automaticMode(entries as LedgerEntry[], commits as CommitInfo[])).toBe(mode);
    expect(chartMetric(entries as LedgerEntry[])).toBe(metric);
  });

  it("entries without any size draw day counts", () => {
    const entries = [entry(1), entry(2)];
    const series = buildSeries(automaticMode(entries, []), chartMetric(entries), entries, []);
    expect(series).toHaveLength(1);
    expect(series[0].impact).toBe(2);
    expect(headSummary("task", "count", series)).toBe("2 条记录 · 峰值 2 条/天 · 均值 2.0 条/天");
  });
});

describe("view window", () => {
  it.each([
    [61, { start: 1, size: 60 }, "2-61 / 61"],
    [60, { start: 0, size: 60 }, "1-60 / 60"],
    [0, { start: 0, size: 1 }, "0"],
  ])("default for %i points", (n, w, range) => {
    expect(defaultWindow(n)).toEqual(w);
    expect(rangeText(defaultWindow(n), n, "task")).toBe(range);
  });

  it("zooming in never goes under min(5, N) and stays inside the series", () => {
    let w = defaultWindow(100);
    for (let i = 0; i < 20; i++) w = zoomWindow(w, 0.67, 1, 100);
    expect(w).toEqual({ start: 95, size: 5 });
    expect(zoomWindow({ start: 0, size: 3 }, 0.5, 0, 3).size).toBe(3);
    expect(zoomWindow({ start: 40, size: 60 }, 1.5, 0.5, 100)).toEqual({ start: 10, size: 90 });
    expect(zoomWindow({ start: 40, size: 60 }, 10, 0.5, 100)).toEqual({ start: 0, size: 100 });
  });

  it("pans by a third of the window and stops at both ends", () => {
    expect(panWindow({ start: 40, size: 60 }, -1, 100)).toEqual({ start: 20, size: 60 });
    expect(panWindow({ start: 10, size: 60 }, -1, 100)).toEqual({ start: 0, size: 60 });
    expect(panWindow({ start: 30, size: 60 }, 1, 100)).toEqual({ start: 40, size: 60 });
    expect(panWindow({ start: 0, size: 2 }, 1, 10).start).toBe(1);
  });

  it("dragging the chart right shows earlier points", () => {
    expect(dragChart(40, 500, 600, 60, 600, 100)).toBe(30);
    expect(dragChart(40, 500, 0, 60, 600, 100)).toBe(40);
  });

  it("brush: edges, jumps and pans", () => {
    const w = { start: 40, size: 20 };
    expect(brushPress(w, 100, 0.4, 1000).drag).toBe("left");
    expect(brushPress(w, 100, 0.605, 1000).drag).toBe("right");
    expect(brushPress(w, 100, 0.5, 1000)).toEqual({ drag: "pan", window: w });
    expect(brushPress(w, 100, 0.9, 1000)).toEqual({ drag: "pan", window: { start: 80, size: 20 } });
    expect(brushEdge(w, "left", 0.58, 100)).toEqual({ start: 55, size: 5 });
    expect(brushEdge(w, "right", 0.1, 100)).toEqual({ start: 40, size: 5 });
    expect(brushEdge(w, "right", 0.8, 100)).toEqual({ start: 40, size: 40 });
  });

  it("sparkline carries values over gaps and scales to the largest", () => {
    expect(sparkline([{ impact: 2 }, { impact: NaN }, { impact: 4 }]).line).toBe("0,17.5 500,17.5 1000,4");
    expect(sparkline([{ impact: 0 }]).line).toBe("500,31");
  });
});

describe("axes", () => {
  it.each([
    [0, 1],
    [1, 1.25],
    [7, 8],
    [13, 15],
    [95, 125],
    [420, 500],
  ])("nice(%d) = %d", (v, top) => {
    expect(niceCeil(v)).toBeCloseTo(top, 6);
  });

  it("top of the y axis", () => {
    expect(yTop(3, "task", "count")).toBe(4);
    expect(yTop(1, "task", "count")).toBe(2);
    expect(yTop(0, "commits", "impact")).toBe(1.25);
    expect(yTop(7, "task", "impact")).toBe(8);
  });

  it.each([
    [12345, "12k"],
    [1250, "1.3k"],
    [999, "999"],
  ])("tick %d", (v, text) => expect(yTickLabel(v)).toBe(text));

  it("a single visible point spans one hour; otherwise 4 % padding", () => {
    expect(xDomain([{ t: 10_000_000 }])).toEqual([10_000_000 - 1_800_000, 10_000_000 + 1_800_000]);
    expect(xDomain([{ t: 0 }, { t: 1000 }])).toEqual([-40, 1040]);
  });
});
