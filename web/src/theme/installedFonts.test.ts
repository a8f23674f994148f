import { afterEach, describe, expect, it } from "vitest";
import { forgetInstalledFonts, installedStack, type TextMeasure } from "./installedFonts";

// A machine with these families; every other family falls back to the baseline's width.
function machine(installed: Record<string, number>) {
  const asked: string[] = [];
  const measure: TextMeasure = (font) => {
    asked.push(font);
    const m = /^72px (?:"([^"]+)", )?(.+)$/.exec(font)!;
    if (m[1] && installed[m[1]] !== undefined) return installed[m[1]];
    return m[2] === "monospace" ? 600 : 500;
  };
  return { measure, asked };
}

afterEach(forgetInstalledFonts);

describe("installedStack", () => {
  const stack = '"Segoe UI Variable Text", "Segoe UI", "Microsoft YaHei", system-ui, "Noto Sans CJK SC", sans-serif';

  it.each([
    ["none of the named families", {}, "system-ui, sans-serif"],
    ["a CJK family only", { "Noto Sans CJK SC": 520 }, 'system-ui, "Noto Sans CJK SC", sans-serif'],
    ["a family as wide as one fallback", { "Microsoft YaHei": 500 }, '"Microsoft YaHei", system-ui, sans-serif'],
    ["all of them", { "Segoe UI Variable Text": 1, "Segoe UI": 2, "Microsoft YaHei": 3, "Noto Sans CJK SC": 4 }, stack],
  ])("keeps what the machine has, in order, with the generic families: %s", (_, installed, want) => {
    expect(installedStack(stack, machine(installed).measure)).toBe(want);
  });

  it("looks each family up once, whatever stacks name it", () => {
    const m = machine({ "Noto Sans CJK SC": 520 });
    installedStack(stack, m.measure);
    const first = m.asked.length;
    installedStack('"Segoe UI", "Noto Sans CJK SC", serif', m.measure);
    // Only the two baselines are measured again.
    expect(m.asked.length - first).toBe(2);
  });

  it("leaves the stack as it is where text cannot be measured", () => {
    expect(installedStack(stack, null)).toBe(stack);
    expect(installedStack(stack, () => null)).toBe(stack);
  });
});
