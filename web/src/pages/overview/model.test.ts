import { beforeEach, describe, expect, it } from "vitest";
import type { Project, Snapshot } from "../../api/types";
import {
  insertionIndex,
  splitChipRows,
  loadOverviewOrder,
  mergeOverviewOrder,
  overviewTimeChip,
  overviewTokenChip,
  projectTodoCount,
  sortProjects,
} from "./model";
import { partly } from "../../test/partly";

const proj = (id: string, extra: Partial<Project> = {}): Project => ({ id, name: id, path: `/w/${id}`, ...extra });

describe("card order", () => {
  beforeEach(() => localStorage.clear());

  it("keeps stored ids that exist, once, then the rest in snapshot order", () => {
    const projects = [proj("a"), proj("b"), proj("c"), proj("d")];
    expect(mergeOverviewOrder(["c", "x", "a", "c"], projects)).toEqual(["c", "a", "b", "d"]);
  });

  it("reads only text ids and survives damage", () => {
    localStorage.setItem("palimar.overview.order", '["a", 3, "b"]');
    expect(loadOverviewOrder()).toEqual(["a", "b"]);
    localStorage.setItem("palimar.overview.order", "nope");
    expect(loadOverviewOrder()).toEqual([]);
  });

  it("finds the insertion index over a grid of cards", () => {
    // Two columns, two rows of 100 × 50 cards.
    const rects = [
      { top: 0, left: 0, width: 100, height: 50 },
      { top: 0, left: 110, width: 100, height: 50 },
      { top: 60, left: 0, width: 100, height: 50 },
      { top: 60, left: 110, width: 100, height: 50 },
    ];
    expect(insertionIndex(rects, 20, 20, 3)).toBe(0);
    expect(insertionIndex(rects, 80, 20, 3)).toBe(1);
    expect(insertionIndex(rects, 190, 80, 0)).toBe(3);
    expect(insertionIndex(rects, 130, 80, 0)).toBe(2);
    expect(insertionIndex(rects, 20, 500, 1)).toBe(3);
    // One column: the upper half of a card goes before it.
    const column = [rects[0], rects[2]];
    expect(insertionIndex(column, 90, 70, 0)).toBe(0);
    expect(insertionIndex(column, 90, 100, 0)).toBe(1);
  });
});

describe("sorting and counts", () => {
  it("sorts stably by tokens, time and count, matching rows by id only", () => {
    const s = partly<Snapshot>({
      usage: [{ projectId: "a", project: "a", totalTokens: 10 }, { project: "b", totalTokens: 1000 }],
      timing: [{ projectId: "c", project: "c", ledgerMinutes: 30 }, { projectId: "b", project: "b", todayMinutes: 5 }],
    });
    const list = [proj("a"), proj("b", { tokens: 20 }), proj("c", { entryCount: 9 }), proj("d", { entryCount: 9 })];
    expect(sortProjects(list, "tokens", s, () => 0).map((p) => p.id)).toEqual(["b", "a", "c", "d"]);
    expect(sortProjects(list, "time", s, () => 0).map((p) => p.id)).toEqual(["c", "b", "a", "d"]);
    expect(sortProjects(list, "count", s, () => 0).map((p) => p.id)).toEqual(["c", "d", "a", "b"]);
  });

  it("counts open todos by name or alias, failed ones included", () => {
    const p = proj("a", { name: "app", alias: "应用" });
    const todos = [
      { id: "1", content: "", project: "app", status: "failed" },
      { id: "2", content: "", project: "应用", status: "open" },
      { id: "3", content: "", project: "app", status: "done" },
      { id: "4", content: "", project: "x", status: "open" },
    ];
    expect(projectTodoCount(todos, p)).toBe(2);
  });
});

describe("chips", () => {
  it.each([
    [{ todayMinutes: 90, sessionMinutes: 30 }, "今日 1.5 小时", "今天活跃 1.5 小时 · 本地会话累计 30 分钟"],
    [{ sessionMinutes: 30, sessionCount: 2 }, "用时 30 分钟", "本地 Agent 会话累计 30 分钟（2 个会话）"],
    [{ ledgerMinutes: 12 }, "用时 ~12 分钟", "Agent 会话日志不可读，按账本记录节奏估算约 12 分钟"],
    [{ avgMinutes: 50, doneTodos: 3 }, "周期 50 分钟", "已完成 3 条待办 · 平均周期 50 分钟"],
    [undefined, "用时 —", "暂无会话或待办周期；导入的 Git 历史不计入用时"],
  ])("overview time chip of %j", (t, text, title) => {
    const chip = overviewTimeChip(t as never);
    expect(chip.text).toBe(text);
    expect(chip.title).toBe(title);
  });

  it("overview token chip prefers gateway usage, else local sessions", () => {
    expect(overviewTokenChip({ project: "a", totalTokens: 12000 }, proj("a", { tokens: 5 })).title).toBe("12000 Token · 网关实测");
    const local = overviewTokenChip(undefined, proj("a", { tokens: 5400 }));
    expect(local).toMatchObject({ text: "5.4k tok", title: "5400 Token · 本地会话，仅供参考", violet: true });
    expect(overviewTokenChip(undefined, proj("a")).text).toBe("0 tok");
  });

});

describe("chip rows", () => {
  it.each([
    [[50, 50, 50], 200, 3],
    [[80], 10, 1],
    [[60, 60, 60, 60, 60], 200, 2],
    [[150, 150, 40, 40], 200, 1],
    [[60, 60, 60, 60], 126, 2],
    [[60, 60, 60, 60], 125, 1],
  ])("widths %j in %s px keep %s chips in the first row", (widths, available, first) => {
    expect(splitChipRows(widths, available)).toBe(first);
  });
});
