import { describe, expect, it } from "vitest";
import { GripResize, StripGesture, wheelUnfolds } from "./gestures";

describe("StripGesture", () => {
  it("unfolds on a drag of more than 10 px down, once, and swallows the click that ends it", () => {
    const g = new StripGesture();
    g.press(100);
    expect(g.move(109)).toBe(false);
    expect(g.move(110)).toBe(false);
    expect(g.move(111)).toBe(true);
    expect(g.move(140)).toBe(false);
    g.release();
    expect(g.click()).toBe(false);
    expect(g.click()).toBe(true);
  });

  it("does not unfold on a 9 px drag; the plain click unfolds", () => {
    const g = new StripGesture();
    g.press(0);
    expect(g.move(9)).toBe(false);
    g.release();
    expect(g.click()).toBe(true);
  });

  it("ignores moves without a press, upward drags and moves after release", () => {
    const g = new StripGesture();
    expect(g.move(50)).toBe(false);
    g.press(50);
    expect(g.move(20)).toBe(false);
    g.release();
    expect(g.move(80)).toBe(false);
  });

  it("forgets a used mark whose click never came when a new press starts", () => {
    const g = new StripGesture();
    g.press(0);
    expect(g.move(20)).toBe(true);
    g.reset();
    expect(g.click()).toBe(true);
  });

  it("unfolds on a wheel delta above 2", () => {
    expect([1, 2, 2.5, -10].map(wheelUnfolds)).toEqual([false, false, true, false]);
  });
});

describe("GripResize", () => {
  it("sends the start height plus the distance, rounded, at most once per 40 ms", () => {
    const r = new GripResize();
    expect(r.move(10, 0)).toBeNull();
    r.begin(200, 360);
    expect(r.move(230.4, 1000)).toBe(390);
    expect(r.move(250, 1020)).toBeNull();
    expect(r.move(260, 1039)).toBeNull();
    expect(r.move(150.6, 1040)).toBe(311);
    r.end();
    expect(r.active).toBe(false);
    expect(r.move(300, 2000)).toBeNull();
  });

  it("does not bound the height", () => {
    const r = new GripResize();
    r.begin(300, 360);
    expect(r.move(-400, 0)).toBe(-340);
    expect(r.move(1300, 100)).toBe(1360);
  });

  it("a new drag is not throttled by the last one", () => {
    const r = new GripResize();
    r.begin(0, 300);
    expect(r.move(5, 100)).toBe(305);
    r.end();
    r.begin(0, 305);
    expect(r.move(5, 110)).toBe(310);
  });
});
