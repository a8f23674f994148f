import { act, cleanup } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Project, Snapshot } from "../../api/types";
import { installFakeNative, removeFakeNative } from "../../test/fakeNative";
import { partly } from "../../test/partly";
import { renderPage } from "../../test/shell";
import { OverviewPage } from "./OverviewPage";

// The window's layout, which jsdom has none of: cards of 190 px in two columns from 200 px
// down (so four rows show in an 886 px window, the fourth in part), rows 190 px apart.
const CARD = 190;
const TOP = 200;
function laidOut(this: Element): DOMRect {
  if (!(this instanceof HTMLElement) || this.dataset.projectId === undefined) return new DOMRect(0, 0, 0, 0);
  const i = Array.from(this.parentElement!.children).indexOf(this);
  return new DOMRect(300 + (i % 2) * 310, TOP + Math.floor(i / 2) * CARD, 300, CARD);
}

const projects = (n: number) =>
  Array.from({ length: n }, (_, i) => partly<Project>({ id: `p${i}`, name: `project-${i}`, path: `/w/project-${i}` }));
const snapshot = (n: number) => partly<Snapshot>({ projects: projects(n), entries: [], todos: [], stats: {} });
const cards = () => document.querySelectorAll(".project-grid > [data-project-id]").length;
const nextFrame = () => act(async () => void (await new Promise((r) => requestAnimationFrame(() => r(null)))));

let height: number;
beforeEach(() => {
  installFakeNative({ answers: {} });
  height = window.innerHeight;
  Object.defineProperty(window, "innerHeight", { configurable: true, value: 886 });
  vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(laidOut);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  Object.defineProperty(window, "innerHeight", { configurable: true, value: height });
  removeFakeNative();
});

describe("the overview's first frame", () => {
  it("draws the cards that fill the window, and the rest once that frame is on screen", async () => {
    renderPage(snapshot(20), (s) => <OverviewPage snapshot={s} />);
    // Four rows of two: what the window shows, measured before anything is painted.
    expect(cards()).toBe(8);
    expect(document.querySelector(".section-head .count")?.textContent).toBe("20");
    await nextFrame();
    expect(cards()).toBe(8);
    await nextFrame();
    await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
    expect(cards()).toBe(20);
  });

  it("draws a list shorter than the window whole at once", () => {
    renderPage(snapshot(3), (s) => <OverviewPage snapshot={s} />);
    expect(cards()).toBe(3);
  });

  it("draws every card at once where nothing is laid out", () => {
    vi.mocked(Element.prototype.getBoundingClientRect).mockImplementation(() => new DOMRect(0, 0, 0, 0));
    renderPage(snapshot(20), (s) => <OverviewPage snapshot={s} />);
    expect(cards()).toBe(20);
  });
});
