import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  applyAppearance,
  fontStack,
  hexToHsl,
  hexToRgba,
  hslToHex,
  installScrollIndicator,
  loadAppearance,
  normalizeHex,
  resolvePalette,
  themeVariables,
} from "./appearance";

describe("colour maths", () => {
  it.each([
    [[0, 100, 50], "#ff0000"],
    [[120, 100, 50], "#00ff00"],
    [[240, 100, 25], "#000080"],
    [[-120, 100, 50], "#0000ff"],
    [[370, 100, 50], hslToHex(10, 100, 50)],
    [[0, 0, 100], "#ffffff"],
    [[200, 150, -5], "#000000"],
  ])("hslToHex(%j) = %s", (hsl, hex) => expect(hslToHex(hsl[0], hsl[1], hsl[2])).toBe(hex));

  it("hexToRgba writes the shortest alpha", () => {
    expect(hexToRgba("#4ade80", 0.12)).toBe("rgba(74, 222, 128, 0.12)");
    expect(hexToRgba("#000000", 0.5)).toBe("rgba(0, 0, 0, 0.5)");
  });

  it("hexToHsl round-trips through hslToHex", () => {
    const { h, s, l } = hexToHsl("#3b82f6");
    expect(hslToHex(h, s, l)).toBe("#3b82f6");
    expect(hexToHsl("abc")).toEqual(hexToHsl("#aabbcc"));
    expect(hexToHsl("#777")).toEqual({ h: 0, s: 0, l: (0x77 / 255) * 100 });
  });

  it.each([
    ["ABC", "#aabbcc"],
    [" #3B82F6 ", "#3b82f6"],
    ["12345", null],
    ["#ggg", null],
    ["", null],
  ])("normalizeHex(%j) = %s", (text, hex) => expect(normalizeHex(text)).toBe(hex));
});

describe("palettes", () => {
  it("treats graphite as neutral", () => {
    const g = resolvePalette("graphite", "");
    expect(themeVariables(g, "dark").accent).toBe(hslToHex(220, 6, 90));
    expect(themeVariables(g, "light").accent).toBe(hslToHex(220, 8, 14));
  });

  it("wraps the dark accent-2 hue past 360", () => {
    const rose = resolvePalette("rose", "");
    expect(themeVariables(rose, "dark")["accent-2"]).toBe(hslToHex(10, Math.min(78, 44 * 1.35), 66));
  });

  it.each([
    ["#ff5500", 20, "charter"],
    ["#55ff00", 100, "charter"],
    ["#ff5400", 19.76, "avenir"],
    ["#54ff00", 100.23, "avenir"],
  ])("custom colour %s (hue %s) pairs with %s", (hex, hue, font) => {
    const p = resolvePalette("custom", hex);
    expect(p.hue).toBeCloseTo(hue, 1);
    expect(p.font).toBe(font);
    expect(p.name).toBe("自定义");
  });

  it("an invalid custom colour resolves as the default accent", () => {
    expect(resolvePalette("custom", "zzz")).toEqual(resolvePalette("custom", "#3b82f6"));
  });

  it("font stacks follow the palette under 跟随主题", () => {
    expect(fontStack({ color: "moss", custom: "#3b82f6", mode: "dark", font: "theme" })).toMatch(/^Charter/);
    expect(fontStack({ color: "moss", custom: "#3b82f6", mode: "dark", font: "avenir" })).toMatch(/Poppins/);
    expect(fontStack({ color: "graphite", custom: "#3b82f6", mode: "dark", font: "theme" })).toMatch(/Segoe UI Variable/);
  });
});

describe("stored appearance", () => {
  beforeEach(() => localStorage.clear());

  it.each([
    [{ color: "midnight", custom: "ABC", mode: "light", font: "charter" }, { color: "midnight", custom: "#aabbcc", mode: "light", font: "charter" }],
    [{ color: "nope", custom: "12345", mode: "Light", font: "serif" }, { color: "graphite", custom: "#3b82f6", mode: "dark", font: "theme" }],
    [null, { color: "graphite", custom: "#3b82f6", mode: "dark", font: "theme" }],
    [{ color: "custom", custom: "#00ff00" }, { color: "custom", custom: "#00ff00", mode: "dark", font: "theme" }],
  ])("normalises %j", (stored, expected) => {
    localStorage.setItem("palimar.appearance.v2", JSON.stringify(stored));
    expect(loadAppearance()).toEqual(expected);
  });

  it.each([
    ["ember", "amber", "dark"],
    ["blossom", "rose", "light"],
    ["jade", "pine", "light"],
    ["paper", "graphite", "light"],
    ["unknown", "graphite", "dark"],
  ])("migrates the older theme %s", (theme, color, mode) => {
    localStorage.setItem("palimar.appearance", JSON.stringify({ theme }));
    expect(loadAppearance()).toEqual({ color, custom: "#3b82f6", mode, font: "theme" });
    expect(localStorage.getItem("palimar.appearance.v2")).toBeNull();
  });

  it("reads the oldest key only as exactly light", () => {
    localStorage.setItem("palimar.theme", "light");
    expect(loadAppearance().mode).toBe("light");
    localStorage.setItem("palimar.theme", "Light");
    expect(loadAppearance().mode).toBe("dark");
  });

  it("falls back on damaged JSON", () => {
    localStorage.setItem("palimar.appearance.v2", "{");
    expect(loadAppearance()).toEqual({ color: "graphite", custom: "#3b82f6", mode: "dark", font: "theme" });
  });

  it("applies variables and attributes to the root", () => {
    const root = document.createElement("div");
    applyAppearance({ color: "custom", custom: "#3b82f6", mode: "light", font: "system" }, root);
    expect(root.dataset.theme).toBe("light");
    expect(root.dataset.color).toBe("custom");
    expect(root.dataset.font).toBe("system");
    expect(root.style.getPropertyValue("--surface")).toBe("#ffffff");
    expect(root.style.getPropertyValue("--font")).toMatch(/Segoe UI Variable/);
    expect(root.style.colorScheme).toBe("light");
  });
});

describe("scroll indicator", () => {
  it("marks the scrolled element for 650 ms", () => {
    vi.useFakeTimers();
    const remove = installScrollIndicator();
    const box = document.createElement("div");
    document.body.appendChild(box);
    box.dispatchEvent(new Event("scroll"));
    expect(box.classList.contains("is-scrolling")).toBe(true);
    vi.advanceTimersByTime(600);
    box.dispatchEvent(new Event("scroll"));
    vi.advanceTimersByTime(600);
    expect(box.classList.contains("is-scrolling")).toBe(true);
    vi.advanceTimersByTime(50);
    expect(box.classList.contains("is-scrolling")).toBe(false);
    remove();
    box.dispatchEvent(new Event("scroll"));
    expect(box.classList.contains("is-scrolling")).toBe(false);
    vi.useRealTimers();
  });
});
