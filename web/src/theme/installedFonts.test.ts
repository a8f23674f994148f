import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { forgetInstalledFonts, installedStack, recheckInstalledFonts, type TextMeasure } from "./installedFonts";

// A machine with these families (the desktop's font as "system-ui"); every other family
// falls back to the baseline's width.
function machine(installed: Record<string, number>) {
  const asked: string[] = [];
  const measure: TextMeasure = (font) => {
    asked.push(font);
    const m = /^72px (?:"([^"]+)", |(system-ui), )?(.+)$/.exec(font)!;
    const family = m[1] ?? m[2];
    if (family && installed[family] !== undefined) return installed[family];
    return m[3] === "monospace" ? 600 : 500;
  };
  return { measure, asked };
}

beforeEach(() => localStorage.clear());
afterEach(forgetInstalledFonts);

describe("installedStack", () => {
  const stack = '"Segoe UI Variable Text", "Segoe UI", "Microsoft YaHei", system-ui, "Noto Sans CJK SC", sans-serif';

  it.each([
    ["none of the named families", { "system-ui": 510 }, "system-ui, sans-serif"],
    ["a CJK family only", { "system-ui": 510, "Noto Sans CJK SC": 520 }, 'system-ui, "Noto Sans CJK SC", sans-serif'],
    ["a family as wide as one fallback", { "system-ui": 510, "Microsoft YaHei": 500 }, '"Microsoft YaHei", system-ui, sans-serif'],
    ["a desktop font that is not installed", { "Noto Sans CJK SC": 520 }, '"Noto Sans CJK SC", sans-serif'],
    ["all of them", { "Segoe UI Variable Text": 1, "Segoe UI": 2, "Microsoft YaHei": 3, "system-ui": 510, "Noto Sans CJK SC": 4 }, stack],
  ])("keeps what the machine has, in order, with the generic families: %s", (_, installed, want) => {
    expect(installedStack(stack, machine(installed).measure)).toBe(want);
  });

  it("looks each family up once, whatever stacks name it", () => {
    const m = machine({ "Noto Sans CJK SC": 520 });
    installedStack(stack, m.measure);
    // The desktop's keyword is measured as itself, not as a family of that name.
    expect(m.asked).toContain("72px system-ui, monospace");
    const first = m.asked.length;
    installedStack('"Segoe UI", "Noto Sans CJK SC", serif', m.measure);
    // Nothing is measured again.
    expect(m.asked.length - first).toBe(0);
  });

  it("leaves the stack as it is where text cannot be measured", () => {
    expect(installedStack(stack, null)).toBe(stack);
    expect(installedStack(stack, () => null)).toBe(stack);
  });
});

describe("the answers of the last start", () => {
  const stack = '"Segoe UI", "Noto Sans CJK SC", sans-serif';
  const KEY = "palimar.installedFonts.v1";

  it("are kept for the next start, which opens on them without measuring", () => {
    installedStack(stack, machine({ "Noto Sans CJK SC": 520 }).measure);
    forgetInstalledFonts(); // the next start
    const next = machine({ "Noto Sans CJK SC": 520 });
    expect(installedStack(stack, next.measure)).toBe('"Noto Sans CJK SC", sans-serif');
    expect(next.asked).toEqual([]);
  });

  it("are measured again later, and a family installed since changes the stack", () => {
    localStorage.setItem(KEY, JSON.stringify({ "Segoe UI": false, "Noto Sans CJK SC": true }));
    const now = machine({ "Segoe UI": 530, "Noto Sans CJK SC": 520 });
    expect(installedStack(stack, now.measure)).toBe('"Noto Sans CJK SC", sans-serif');
    expect(recheckInstalledFonts(now.measure)).toBe(true);
    expect(installedStack(stack, now.measure)).toBe(stack);
    expect(JSON.parse(localStorage.getItem(KEY)!)).toEqual({ "Segoe UI": true, "Noto Sans CJK SC": true });
    // Checked once: a second look finds nothing carried over.
    expect(recheckInstalledFonts(now.measure)).toBe(false);
  });

  it("that still hold change nothing", () => {
    localStorage.setItem(KEY, JSON.stringify({ "Segoe UI": false, "Noto Sans CJK SC": true }));
    const same = machine({ "Noto Sans CJK SC": 520 });
    installedStack(stack, same.measure);
    expect(recheckInstalledFonts(same.measure)).toBe(false);
  });

  it.each([["not JSON", "{nope"], ["not an object", "[true]"], ["answers that are not booleans", '{"Segoe UI":"yes"}']])(
    "are measured afresh when the record is damaged: %s",
    (_, text) => {
      localStorage.setItem(KEY, text);
      const m = machine({ "Segoe UI": 530 });
      expect(installedStack(stack, m.measure)).toBe('"Segoe UI", sans-serif');
      expect(m.asked.length).toBeGreaterThan(0);
    },
  );
});

