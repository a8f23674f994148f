import { act, cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { FaceWarmup } from "./FaceWarmup";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

// jsdom lays nothing out; the body the samples sit in says it has a height.
function Body() {
  return (
    <div className="chat-body" ref={(el) => void (el && Object.defineProperty(el, "clientHeight", { configurable: true, value: 400 }))}>
      <FaceWarmup agent="Claude Code" />
    </div>
  );
}

describe("the face samples", () => {
  it("are laid out one per task, hidden from the reader, and gone afterwards; once a page", () => {
    vi.useFakeTimers();
    render(<Body />);
    const box = document.querySelector(".chat-warmup")!;
    expect(box.getAttribute("aria-hidden")).toBe("true");
    expect(box.hasAttribute("inert")).toBe(true);
    // The first task only looks at the panel; the samples follow, one each.
    act(() => vi.advanceTimersToNextTimer());
    expect(box.children.length).toBe(0);
    const seen: string[] = [];
    let fileButton = false;
    for (let i = 0; i < 40 && (seen.length === 0 || box.children.length); i++) {
      act(() => vi.advanceTimersToNextTimer());
      expect(box.querySelectorAll(".chat-msg").length).toBeLessThanOrEqual(1);
      if (box.textContent) seen.push(box.querySelector(".md")!.textContent!);
      fileButton ||= !!box.querySelector(".chat-file");
    }
    expect(box.children.length).toBe(0);
    expect(seen).toContain("样例");
    expect(seen).toContain("sample");
    expect(fileButton).toBe(true);
    cleanup();

    // A later panel of the same page has nothing left to warm.
    render(<Body />);
    expect(vi.getTimerCount()).toBe(0);
    expect(document.querySelector(".chat-warmup")!.children.length).toBe(0);
  });
});
