import { describe, expect, it } from "vitest";
import { normalizeSnapshot } from "./snapshot";

describe("normalizeSnapshot", () => {
  it.each([
    ["nothing at all", undefined],
    ["an empty answer", {}],
    ["wrong kinds everywhere", { skills: {}, gatewayCalls: "x", taskUsage: 3, chatRuns: null, gatewayHijack: [], config: "c", stats: 1, ledgerPath: 2 }],
  ])("fills every list and record the pages read: %s", (_, value) => {
    const s: Record<string, unknown> = normalizeSnapshot(value);
    for (const key of ["projects", "agents", "entries", "proposals", "todos", "usage", "timing", "skills", "gatewayCalls", "taskUsage", "chatRuns"]) {
      expect(Array.isArray(s[key]), key).toBe(true);
    }
    for (const key of ["stats", "config", "gatewayHijack"]) expect(s[key], key).toEqual({});
    expect(s.ledgerPath).toBe("");
  });

  it("keeps what the answer holds", () => {
    const s = normalizeSnapshot({ skills: [{ id: "a" }], gatewayHijack: { enabled: true, entries: 2 }, chatRuns: [{ runId: "r" }] });
    expect(s.skills).toEqual([{ id: "a" }]);
    expect(s.gatewayHijack).toEqual({ enabled: true, entries: 2 });
    expect(s.chatRuns).toEqual([{ runId: "r" }]);
  });
});
