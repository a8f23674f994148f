import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DELAY, SnapshotRefresher } from "./refresh";

describe("SnapshotRefresher", () => {
  let hidden = false;
  let loads: number[] = [];
  let release: (() => void) | null = null;
  let slow = false;
  const load = () => {
    loads.push(Date.now());
    if (!slow) return Promise.resolve();
    return new Promise<void>((r) => (release = r));
  };

  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(0);
    hidden = false;
    slow = false;
    loads = [];
  });
  afterEach(() => vi.useRealTimers());

  it("turns a burst of ledger events into one load 250 ms after the last", async () => {
    const r = new SnapshotRefresher(load, () => hidden);
    for (let i = 0; i < 5; i++) {
      r.trigger(DELAY.ledgerChanged);
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(loads).toEqual([]);
    await vi.advanceTimersByTimeAsync(150);
    expect(loads).toEqual([650]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(loads).toHaveLength(1);
  });

  it("lets a later, shorter trigger move the load forward", async () => {
    const r = new SnapshotRefresher(load, () => hidden);
    r.trigger(DELAY.ledgerChanged);
    await vi.advanceTimersByTimeAsync(10);
    r.trigger(DELAY.chatActivity);
    await vi.advanceTimersByTimeAsync(500);
    expect(loads).toEqual([100]);
  });

  it("waits while hidden and loads once on becoming visible", async () => {
    hidden = true;
    const r = new SnapshotRefresher(load, () => hidden);
    r.trigger(DELAY.ledgerChanged);
    r.trigger(DELAY.pageRefresh);
    await vi.advanceTimersByTimeAsync(1000);
    expect(loads).toEqual([]);
    hidden = false;
    r.visibilityChanged();
    r.visibilityChanged();
    expect(loads).toEqual([1000]);
  });

  it("collapses requests during a load into one follow-up 80 ms after it ends", async () => {
    slow = true;
    const r = new SnapshotRefresher(load, () => hidden);
    void r.refresh();
    void r.refresh();
    void r.refresh();
    void r.refresh();
    expect(loads).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(300);
    release!();
    await vi.advanceTimersByTimeAsync(79);
    expect(loads).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(loads).toEqual([0, 380]);
    release!();
    await vi.advanceTimersByTimeAsync(1000);
    expect(loads).toHaveLength(2);
  });

  it("a failing load does not block the next", async () => {
    let fail = true;
    const r = new SnapshotRefresher(() => {
      loads.push(Date.now());
      return fail ? Promise.reject("x") : Promise.resolve();
    });
    await r.refresh();
    fail = false;
    await r.refresh();
    expect(loads).toHaveLength(2);
  });
});
