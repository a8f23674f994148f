import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { TIP_DELAY_MS, TipLayer } from "./HelpTip";

afterEach(cleanup);

const wait = (ms: number) => act(() => new Promise((r) => setTimeout(r, ms)));
const tip = () => document.querySelector("[role=tooltip]");

describe("TipLayer", () => {
  it("shows an element's tip after a rest, lets the press through and closes on it", async () => {
    const pressed = vi.fn();
    render(
      <>
        <button data-tip="打开工作目录" aria-label="打开工作目录" onPointerDown={pressed}>
          <svg />
        </button>
        <span className="other">x</span>
        <TipLayer />
      </>,
    );
    const button = document.querySelector("button")!;
    // On the icon inside: the tip is its button's.
    fireEvent.pointerOver(button.querySelector("svg")!);
    await wait(TIP_DELAY_MS / 3);
    expect(tip()).toBeNull();
    await wait(TIP_DELAY_MS);
    expect(tip()?.textContent).toBe("打开工作目录");
    expect(tip()?.classList.contains("hover-tip")).toBe(true);
    expect(tip()?.parentElement).toBe(document.body);
    expect((tip() as HTMLElement).style.visibility).not.toBe("hidden");
    fireEvent.pointerDown(button);
    expect(pressed).toHaveBeenCalled();
    expect(tip()).toBeNull();
  });

  it("moving to an element without a tip, or out of the window, cancels it", async () => {
    render(
      <>
        <span data-tip="a">a</span>
        <span className="plain">b</span>
        <TipLayer />
      </>,
    );
    fireEvent.pointerOver(document.querySelector("[data-tip]")!);
    fireEvent.pointerOver(document.querySelector(".plain")!);
    await wait(TIP_DELAY_MS + 50);
    expect(tip()).toBeNull();
    fireEvent.pointerOver(document.querySelector("[data-tip]")!);
    await wait(TIP_DELAY_MS + 50);
    expect(tip()).not.toBeNull();
    fireEvent.pointerOut(document.querySelector("[data-tip]")!, { relatedTarget: null });
    expect(tip()).toBeNull();
  });
});
