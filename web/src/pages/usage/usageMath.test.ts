import { describe, expect, it } from "vitest";
import type { Project, UsageRow } from "../../api/types";
import { activityLevel, axisTokens, callInRange, dailySeries, doneInRange, modelLabel, projectTokens, projectsWithLocalTokens, rangeFirstDay, taskCosts } from "./usageMath";

const project = (id: string, name: string, extra: Partial<Project> = {}): Project => ({ id, name, path: `/w/${name}`, ...extra });
const row = (extra: Partial<UsageRow>): UsageRow => ({ project: "app", projectId: "a", totalTokens: 0, ...extra });

describe("usage figures", () => {
  it("sums the rows' days in date order with a running total", () => {
    const days = dailySeries([
      row({ series: [{ date: "2025-03-02", tokens: 5, calls: 1 }, { date: "2025-03-01", tokens: 2, calls: 1 }] }),
      row({ series: [{ date: "2025-03-02", tokens: 3, calls: 2 }] }),
    ]);
    expect(days).toEqual([
      { date: "2025-03-01", label: "03-01", tokens: 2, calls: 1, cumulative: 2 },
      { date: "2025-03-02", label: "03-02", tokens: 8, calls: 3, cumulative: 10 },
    ]);
  });

  it.each([
    [0, 100, 0],
    [15, 100, 1],
    [16, 100, 2],
    [60, 100, 3],
    [85, 100, 4],
    [100, 100, 5],
  ])("a day of %i tokens of a busiest %i is level %i", (tokens, max, level) => {
    expect(activityLevel(tokens, max)).toBe(level);
  });

  it.each([
    [999, "999"],
    [1500, "1.5k"],
    [12_400, "12k"],
    [2_345_678, "2.3M"],
  ])("axis label of %i is %s", (n, text) => expect(axisTokens(n)).toBe(text));

  it("names where a project's tokens come from", () => {
    const ps = [project("a", "app", { tokens: 9 }), project("b", "web", { tokens: 4 }), project("c", "idle")];
    expect(projectTokens(ps[0], [row({ totalTokens: 10, gatewayTokens: 10, nativeTokens: 0 })], ps)).toEqual({ tokens: 10, source: "网关" });
    expect(projectTokens(ps[0], [row({ totalTokens: 10, gatewayTokens: 4, nativeTokens: 6 })], ps)).toEqual({ tokens: 10, source: "混合" });
    expect(projectTokens(ps[0], [row({ totalTokens: 6, gatewayTokens: 0, nativeTokens: 6 })], ps)).toEqual({ tokens: 6, source: "原生" });
    expect(projectTokens(ps[1], [], ps)).toEqual({ tokens: 4, source: "本地" });
    expect(projectTokens(ps[2], [], ps)).toEqual({ tokens: 0, source: "—" });
  });

  it("labels a call by model, else provider", () => {
    expect(modelLabel({ model: "gpt", provider: "openai" })).toBe("gpt");
    expect(modelLabel({ model: "unknown", provider: "openai" })).toBe("openai");
    expect(modelLabel({})).toBe("未知模型");
  });

  it("measures task tokens from the todo header, else estimates from the project", () => {
    const ps = [project("a", "app")];
    const rows = [row({ totalTokens: 100, gatewayTokens: 100 })];
    const timing = [{ projectId: "a", project: "app", doneTodos: 4 }];
    const todos = [
      { id: "t1", content: "one", project: "app", status: "done", createdAt: "2025-03-01T10:00:00Z", updatedAt: "2025-03-01T10:30:00Z" },
      { id: "t2", content: "two", project: "app", status: "done", createdAt: "2025-03-01T10:00:00Z", updatedAt: "2025-03-02T10:00:00Z" },
      { id: "t3", content: "open", project: "app", status: "open" },
    ];
    const costs = taskCosts(todos, ps, rows, timing, [{ todoId: "t1", tokens: 42 }]);
    expect(costs.map((c) => [c.todo.id, c.tokens, c.measured, c.minutes])).toEqual([
      ["t2", 25, false, 1440],
      ["t1", 42, true, 30],
    ]);
  });

  it.each([
    [1, "2025-03-01"],
    [7, "2025-02-23"],
    [30, "2025-01-31"],
    [0, null],
    [-5, null],
  ])("a range of %i days on 2025-03-01 begins %s", (days, first) => {
    expect(rangeFirstDay(days, new Date(2025, 2, 1, 23, 30))).toBe(first);
  });

  it("keeps calls and done todos of the range only", () => {
    expect([undefined, "", "2025-02-28T23:59:00+08:00", "2025-03-01T00:00:00+08:00"].map((t) => callInRange({ timestamp: t }, "2025-03-01"))).toEqual([true, true, false, true]);
    expect(callInRange({ timestamp: "2020-01-01T00:00:00Z" }, null)).toBe(true);
    const done = (updatedAt: string) => ({ id: "t", content: "", project: "app", status: "done", createdAt: "", updatedAt });
    // Finished at local midnight, a minute before it, and at no readable time.
    expect([new Date(2025, 2, 1, 0).toISOString(), new Date(2025, 1, 28, 23, 59).toISOString(), "not a time"].map((u) => doneInRange(done(u), "2025-03-01"))).toEqual([true, false, false]);
    expect(doneInRange(done("not a time"), null)).toBe(true);
  });

  it("swaps the snapshot's all-time local tokens for the range's once the report has them", () => {
    const ps = [project("a", "app", { tokens: 422_000, tokenSessions: 3 }), project("b", "web", { tokens: 9, tokenSessions: 1 })];
    expect(projectsWithLocalTokens(ps, undefined)).toBe(ps);
    expect(projectsWithLocalTokens(ps, [{ projectId: "b", tokens: 5, sessions: 1 }]).map((p) => [p.id, p.tokens, p.tokenSessions])).toEqual([
      ["a", 0, 0],
      ["b", 5, 1],
    ]);
  });
});
