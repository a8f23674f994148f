import { describe, expect, it } from "vitest";
import { asProposal, sizeBarWidth, splitPending, thresholdCards, thresholdsOf } from "./model";

describe("approvals", () => {
  it("keeps the size bar between 4 % and 100 %", () => {
    expect(sizeBarWidth(0, 150)).toBe(4);
    expect(sizeBarWidth(75, 150)).toBe(50);
    expect(sizeBarWidth(400, 150)).toBe(100);
    expect(sizeBarWidth(3, 0)).toBe(100);
  });
  it("moves the standard card's lower bounds with the auto thresholds", () => {
    const t = thresholdsOf({ autoAllowMaxLines: 50, autoAllowMaxFiles: 5 });
    expect(thresholdCards(t)[1][1]).toBe("51–150 行 或 6–10 文件");
  });
  it("splits pending from the eight most recent handled proposals", () => {
    const list = Array.from({ length: 12 }, (_, i) => asProposal({ id: `p${i}`, status: i < 2 ? "pending" : "rejected", lines: "x" }));
    const { pending, handled } = splitPending(list);
    expect(pending.map((p) => p.id)).toEqual(["p0", "p1"]);
    expect(handled).toHaveLength(8);
    expect(list[0].lines).toBe(0);
  });
});
