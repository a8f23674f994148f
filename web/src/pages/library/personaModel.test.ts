import { describe, expect, it } from "vitest";
import type { AgentSession } from "../../api/types";
import { activityMap, floatLane, isMemoryLike, MEMORY_TEMPLATE, PERSONA_TEMPLATE, personaDirty, poolOf } from "./personaModel";

describe("memory-like file names", () => {
  it.each([
    ["MEMORY.TXT", true],
    ["memory.md", true],
    ["Memory.Md", true],
    ["agent-codex.md", true],
    ["my-memory.md", false],
    ["PERSONA.md", false],
    ["Agent-codex.md", false],
    ["memory.markdown", false],
  ])("%s → %s", (name, expected) => expect(isMemoryLike(name)).toBe(expected));
});

describe("persona float layout", () => {
  it.each([
    [9, 3, 3],
    [30, 5, 6],
    [1, 1, 1],
    [4, 1, 4],
    [5, 2, 3],
  ])("%d icons: %d rows, %d columns", (total, rows, columns) => {
    const lane = floatLane(0, total, 800, 168);
    expect([lane.rows, lane.columns]).toEqual([rows, columns]);
  });

  it("icons fill rows first, and lanes stack down the zone", () => {
    const zone = { w: 886, h: 168 };
    const lanes = Array.from({ length: 9 }, (_, i) => floatLane(i, 9, zone.w, zone.h));
    expect(lanes.map((l) => [l.row, l.column])).toEqual([
      [0, 0], [1, 0], [2, 0], [0, 1], [1, 1], [2, 1], [0, 2], [1, 2], [2, 2],
    ]);
    expect(lanes[0].width).toBe(800);
    expect(lanes[1].top).toBeCloseTo(16 + (168 - 24) / 3);
    // A lane lower than an icon still leaves 4 px to move in.
    expect(lanes[0].span).toBe(4);
    expect(floatLane(0, 1, 10, 300)).toMatchObject({ width: 40, top: 16, bottom: 16 + 276 - 57, span: 276 - 57 });
  });
});

describe("activity", () => {
  const now = Date.parse("2026-12-10T12:00:00Z");
  const at = (h: number) => new Date(now - h * 3600000).toISOString();
  const s = (agentId: string, updatedAt: string) => ({ agentId, updatedAt }) as AgentSession;
  it("20 sessions, the newest 48 hours old ≈ 1.81", () => {
    const sessions = Array.from({ length: 20 }, (_, i) => s("codex", at(48 + i)));
    expect(activityMap(sessions, now).codex).toBeCloseTo(0.55 + Math.min(1.6, Math.exp(-1) * 1.15 + 20 / 24), 6);
    expect(activityMap(sessions, now).codex).toBeCloseTo(1.81, 2);
  });
  it("is capped, and an unreadable time counts as long ago", () => {
    const many = Array.from({ length: 40 }, () => s("a", at(0)));
    expect(activityMap(many, now).a).toBeCloseTo(2.15);
    expect(activityMap([s("b", "不是时间")], now).b).toBeCloseTo(0.55 + 1 / 24);
  });
});

describe("persona editor dirty rule", () => {
  const persona = { name: "PERSONA.md", path: "/p", kind: "persona", size: 1, modified: "" };
  const attachment = { ...persona, name: "a.png", kind: "attachment" };
  it.each([
    ["a new file left as it came", { selected: undefined, text: "", base: null, name: "PERSONA.md" }, false],
    ["a new file with text", { selected: undefined, text: "x", base: null, name: "PERSONA.md" }, true],
    ["a new file renamed", { selected: undefined, text: "", base: null, name: "SOUL.md" }, true],
    ["a read persona unchanged", { selected: persona, text: "abc", base: "abc", name: "PERSONA.md" }, false],
    ["a read persona edited", { selected: persona, text: "abcd", base: "abc", name: "PERSONA.md" }, true],
    ["an attachment is never dirty", { selected: attachment, text: "x", base: null, name: "a.png" }, false],
  ])("%s", (_, state, dirty) => expect(personaDirty(state)).toBe(dirty));

  it("the agent's pool is the last one listing it; templates end with a line break", () => {
    const pools = [
      { id: "a", name: "a", dir: "", files: [], agents: ["codex"] },
      { id: "b", name: "b", dir: "", files: [], agents: ["codex"] },
    ];
    expect(poolOf(pools, "codex")?.id).toBe("b");
    expect(poolOf(pools, "x")).toBeUndefined();
    expect(PERSONA_TEMPLATE.endsWith("- \n")).toBe(true);
    expect(MEMORY_TEMPLATE.split("\n")[4]).toBe("## 置顶");
  });
});
