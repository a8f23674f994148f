import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { agentLogoTable, markPaths } from "../lib/avatar";
import { AgentAvatar } from "./AgentAvatar";

afterEach(cleanup);

const badge = (id: string, name: string, size?: number) => {
  render(<AgentAvatar id={id} name={name} size={size} />);
  return document.querySelector(".agent-avatar") as HTMLElement;
};
const drawing = (el: HTMLElement) => decodeURIComponent((el.querySelector("img")?.getAttribute("src") ?? "").replace(/^data:image\/svg\+xml;charset=utf-8,/, ""));

describe("AgentAvatar", () => {
  it("a table agent draws its family figure in its colour at its scale", () => {
    const cases: [string, string, string, string, boolean][] = [
      // id, figure, colour, scale, darkened on the light theme
      ["claude-code", "bubble", "#D97757", "64%", false],
      ["cursor", "pointer", "#E8ECF3", "68%", true],
      ["qoder", "cloud", "#FF8A00", "82%", false],
      ["doubao", "ring", "#5B8CFF", "70%", false],
    ];
    for (const [id, mark, color, scale, invert] of cases) {
      const el = badge(id, "x");
      expect(el.dataset.mark).toBe(mark);
      expect(el.style.getPropertyValue("--logo-scale")).toBe(scale);
      expect(el.classList.contains("logo-invert")).toBe(invert);
      expect(drawing(el)).toContain(`fill="${color}"`);
      expect(drawing(el)).toContain(markPaths[mark as keyof typeof markPaths]);
      expect(el.getAttribute("aria-hidden")).toBe("true");
      cleanup();
    }
    // zcode's own drawing keeps its own colours.
    const z = badge("zcode", "Z Code");
    expect(drawing(z)).toContain('stroke-width="2.1"');
    expect(z.style.getPropertyValue("--logo-scale")).toBe("78%");
  });

  it("every table row has a drawing, and no two families share a figure", () => {
    const rows = Object.entries(agentLogoTable);
    expect(rows).toHaveLength(34);
    for (const [id, row] of rows) expect(row.mark || row.svg, id).toBeTruthy();
    expect(new Set(Object.values(markPaths)).size).toBe(Object.keys(markPaths).length);
  });

  it("an agent outside the table gets its monogram in a fallback colour", () => {
    const el = badge("aider", "Aider", 40);
    expect(el.querySelector("img")).toBeNull();
    expect(el.textContent).toBe("AI");
    expect(el.style.fontSize).toBe("14px");
    expect(el.classList.contains("has-logo")).toBe(false);
  });
});
