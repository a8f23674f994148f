import { describe, expect, it } from "vitest";
import type { AssistantConversation } from "../../assistant/conversations";
import { groupByDay, openTodosForPanel, recentActions } from "./assistantView";

const conv = (id: string, updatedAt = 0): AssistantConversation => ({ id, title: id, messages: [], createdAt: 0, updatedAt });

describe("assistant page helpers", () => {
  it("groups by local day with future times under 更早", () => {
    const now = new Date(2026, 11, 27, 0, 5).getTime();
    const beforeMidnight = new Date(2026, 11, 26, 23, 59).getTime();
    // "l" landed a moment after the page last read the clock.
    const groups = groupByDay([conv("y", beforeMidnight), conv("t", now - 1000), conv("f", now + 86400000), conv("l", now + 2000)], now);
    expect(groups.map((g) => [g.label, g.items.map((c) => c.id)])).toEqual([
      ["今天", ["l", "t"]],
      ["昨天", ["y"]],
      ["更早", ["f"]],
    ]);
  });

  it("orders open todos doing, failed, others and shows at most eight", () => {
    const todos = [
      ...Array.from({ length: 9 }, (_, i) => ({ id: `o${i}`, status: "open", project: "p", content: "" })),
      { id: "f", status: "failed", project: "p", content: "" },
      { id: "d", status: "doing", project: "p", content: "" },
      { id: "x", status: "done", project: "p", content: "" },
    ];
    const shown = openTodosForPanel(todos).map((t) => t.id);
    expect(shown).toEqual(["d", "f", "o0", "o1", "o2", "o3", "o4", "o5"]);
  });

  it("lists the seven newest actions, newest first", () => {
    const actions = Array.from({ length: 9 }, (_, i) => ({ tool: `t${i}`, ok: true, summary: "" }));
    const recent = recentActions([{ role: "assistant", content: "", actions: actions.slice(0, 4) }, { role: "assistant", content: "", actions: actions.slice(4) }]);
    expect(recent.map((a) => a.tool)).toEqual(["t8", "t7", "t6", "t5", "t4", "t3", "t2"]);
  });
});
