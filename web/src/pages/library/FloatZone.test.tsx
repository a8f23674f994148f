import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FloatZone } from "./FloatZone";

let frames: Map<number, FrameRequestCallback>;
let next = 1;
let hidden = false;
beforeEach(() => {
  frames = new Map();
  vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => {
    frames.set(next, cb);
    return next++;
  });
  vi.stubGlobal("cancelAnimationFrame", (id: number) => frames.delete(id));
  Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  hidden = false;
});

const runFrame = (now: number) => {
  const pending = [...frames.values()];
  frames.clear();
  pending.forEach((cb) => cb(now));
};

describe("FloatZone", () => {
  it("one frame loop for every icon, stopped while the document is hidden and on unmount", () => {
    const agents = ["a", "b", "c"].map((id) => ({ id, name: id, installed: true }));
    const view = render(<FloatZone agents={agents} activity={{}} dragging="" dropTarget="" onPress={() => {}} />);
    expect(frames.size).toBe(1);
    runFrame(16);
    expect(frames.size).toBe(1);
    const icons = [...document.querySelectorAll<HTMLElement>(".agent-float")];
    expect(icons.every((i) => i.style.transform.startsWith("translate("))).toBe(true);

    hidden = true;
    act(() => {
      document.dispatchEvent(new Event("visibilitychange"));
    });
    expect(frames.size).toBe(0);
    hidden = false;
    act(() => {
      document.dispatchEvent(new Event("visibilitychange"));
    });
    expect(frames.size).toBe(1);
    view.unmount();
    expect(frames.size).toBe(0);
  });
});
