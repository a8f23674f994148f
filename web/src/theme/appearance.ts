// The user's appearance (palette, accent, light or dark, font): stored in local
// storage, turned into the CSS custom properties of the document root, and broadcast
// to the widget window when it changes.

import { emit } from "../api/bridge";
import { readText, writeJson } from "../lib/storage";
import { installedStack } from "./installedFonts";

export type Mode = "dark" | "light";
export type FontId = "theme" | "system" | "avenir" | "charter";

export interface Appearance {
  color: string;
  custom: string;
  mode: Mode;
  font: FontId;
}

export interface ThemePalette {
  id: string;
  name: string;
  hue: number;
  sat: number;
  font: Exclude<FontId, "theme">;
}

export const DEFAULT_CUSTOM = "#3b82f6";
export const defaultAppearance: Appearance = { color: "graphite", custom: DEFAULT_CUSTOM, mode: "dark", font: "theme" };

export const palettes: ThemePalette[] = [
  { id: "graphite", name: "石墨", hue: 220, sat: 8, font: "system" },
  { id: "midnight", name: "深海", hue: 222, sat: 46, font: "avenir" },
  { id: "ocean", name: "海蓝", hue: 204, sat: 55, font: "avenir" },
  { id: "slate", name: "青灰", hue: 210, sat: 16, font: "avenir" },
  { id: "pine", name: "松绿", hue: 162, sat: 38, font: "avenir" },
  { id: "forest", name: "森林", hue: 140, sat: 36, font: "avenir" },
  { id: "moss", name: "苔原", hue: 95, sat: 30, font: "charter" },
  { id: "olive", name: "橄榄", hue: 68, sat: 30, font: "charter" },
  { id: "amber", name: "暖砂", hue: 35, sat: 55, font: "charter" },
  { id: "rust", name: "赭石", hue: 22, sat: 52, font: "charter" },
  { id: "clay", name: "陶土", hue: 12, sat: 34, font: "charter" },
  { id: "rose", name: "樱雾", hue: 342, sat: 44, font: "charter" },
  { id: "violet", name: "紫罗兰", hue: 276, sat: 42, font: "avenir" },
  { id: "lilac", name: "紫丁香", hue: 264, sat: 34, font: "avenir" },
];

export const fontChoices: { id: FontId; name: string; desc: string }[] = [
  { id: "theme", name: "跟随主题", desc: "随配色自动配对" },
  { id: "system", name: "系统默认", desc: "Segoe UI · 清晰" },
  { id: "avenir", name: "Avenir", desc: "几何无衬线" },
  { id: "charter", name: "Charter", desc: "书刊衬线" },
];

const STACKS: Record<string, string> = {
  avenir:
    '"Avenir Next", Avenir, Poppins, "Century Gothic", "Segoe UI", "PingFang SC", "Microsoft YaHei", "Noto Sans CJK SC", sans-serif',
  charter: 'Charter, "Bitstream Charter", Georgia, "Songti SC", SimSun, "Noto Serif SC", "Noto Serif CJK SC", serif',
  system:
    '"Segoe UI Variable Text", "Segoe UI", "PingFang SC", "Microsoft YaHei", system-ui, "Noto Sans CJK SC", sans-serif',
};

const KEY = "palimar.appearance.v2";
const OLD_KEY = "palimar.appearance";
const OLDEST_KEY = "palimar.theme";

export function hslToHex(h: number, s: number, l: number): string {
  const hue = ((h % 360) + 360) % 360;
  const sat = Math.min(100, Math.max(0, s)) / 100;
  const light = Math.min(100, Math.max(0, l)) / 100;
  const a = sat * Math.min(light, 1 - light);
  const channel = (offset: number) => {
    const k = (offset + hue / 30) % 12;
    const value = light - a * Math.max(Math.min(k - 3, 9 - k, 1), -1);
    return Math.round(255 * value)
      .toString(16)
      .padStart(2, "0");
  };
  return `#${channel(0)}${channel(8)}${channel(4)}`;
}

export function hexToRgba(hex: string, alpha: number): string {
  const h = hex.replace(/^#/, "");
  const r = parseInt(h.slice(0, 2), 16);
  const g = parseInt(h.slice(2, 4), 16);
  const b = parseInt(h.slice(4, 6), 16);
  return `rgba(${r}, ${g}, ${b}, ${alpha})`;
}

export function hexToHsl(text: string): { h: number; s: number; l: number } {
  let h = text.replace(/^#/, "");
  if (h.length === 3) h = h.split("").map((c) => c + c).join("");
  else h = h.padEnd(6, "0").slice(0, 6);
  const r = parseInt(h.slice(0, 2), 16) / 255 || 0;
  const g = parseInt(h.slice(2, 4), 16) / 255 || 0;
  const b = parseInt(h.slice(4, 6), 16) / 255 || 0;
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  if (max === min) return { h: 0, s: 0, l: l * 100 };
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  let hue: number;
  if (max === r) hue = ((g - b) / d + (g < b ? 6 : 0)) / 6;
  else if (max === g) hue = ((b - r) / d + 2) / 6;
  else hue = ((r - g) / d + 4) / 6;
  return { h: hue * 360, s: s * 100, l: l * 100 };
}

export function normalizeHex(text: string): string | null {
  const t = String(text).trim().replace(/^#/, "");
  if (!/^([0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/.test(t)) return null;
  const six = t.length === 3 ? t.split("").map((c) => c + c).join("") : t;
  return "#" + six.toLowerCase();
}

export function resolvePalette(color: string, custom: string): ThemePalette {
  if (color === "custom") {
    const { h, s } = hexToHsl(normalizeHex(custom) ?? DEFAULT_CUSTOM);
    return { id: "custom", name: "自定义", hue: h, sat: s, font: h >= 20 && h <= 100 ? "charter" : "avenir" };
  }
  return palettes.find((p) => p.id === color) ?? palettes[0];
}

export function themeVariables(p: ThemePalette, mode: Mode): Record<string, string> {
  const n = p.hue;
  const r = p.sat;
  const neutral = r < 10;
  const H = (h: number, s: number, l: number) => hslToHex(h, s, l);
  const A = hexToRgba;
  if (mode === "dark") {
    const T = H(n, r * 0.12, 93);
    const E = neutral ? H(n, 6, 90) : H(n, Math.min(78, r * 1.4), 64);
    return {
      bg: H(n, r * 0.42, 5.4),
      "bg-elev": H(n, r * 0.48, 7.6),
      "bg-sidebar": H(n, r * 0.55, 8.6),
      surface: H(n, r * 0.52, 11),
      "surface-2": H(n, r * 0.58, 13.8),
      "surface-3": H(n, r * 0.64, 17.4),
      border: H(n, r * 0.7, 21.5),
      "border-strong": H(n, r * 0.78, 30.5),
      text: T,
      "text-2": H(n, r * 0.1, 70),
      "text-3": H(n, r * 0.1, 48),
      accent: E,
      "accent-2": neutral ? H(n, 5, 74) : H(n + 28, Math.min(78, r * 1.35), 66),
      "accent-contrast": neutral ? H(n, 10, 7) : H(n, Math.min(60, r), 7),
      "accent-soft": A(E, 0.16),
      "accent-tint": A(E, 0.09),
      "accent-line": A(E, 0.5),
      "panel-tint": H(n, r * 0.6, 6.6),
      "nav-active": H(n, r * 0.75, 18.5),
      glow: A(E, 0.2),
      ok: "#4ade80",
      "ok-soft": "rgba(74, 222, 128, 0.12)",
      warn: "#e0a33c",
      "warn-soft": "rgba(224, 163, 60, 0.13)",
      danger: "#e56a5b",
      "danger-soft": "rgba(229, 106, 91, 0.13)",
      violet: "#a78bfa",
      "violet-soft": "rgba(167, 139, 250, 0.12)",
      info: "#7dd3fc",
      "info-soft": "rgba(125, 211, 252, 0.11)",
      "scroll-thumb": A(T, 0.18),
      "scroll-thumb-hover": A(T, 0.3),
      selection: A(E, 0.22),
    };
  }
  const T = H(n, r * 0.45, 9);
  const E = neutral ? H(n, 8, 14) : H(n, r * 0.95, 38);
  return {
    bg: H(n, r * 0.62, 96.4),
    "bg-elev": "#ffffff",
    "bg-sidebar": H(n, r * 0.6, 93.2),
    surface: "#ffffff",
    "surface-2": H(n, r * 0.56, 96),
    "surface-3": H(n, r * 0.56, 91),
    border: H(n, r * 0.5, 85.5),
    "border-strong": H(n, r * 0.46, 71),
    text: T,
    "text-2": H(n, r * 0.25, 32),
    "text-3": H(n, r * 0.18, 50),
    accent: E,
    "accent-2": neutral ? H(n, 8, 24) : H(n + 16, r * 0.95, 44),
    "accent-contrast": "#ffffff",
    "accent-soft": A(E, 0.11),
    "accent-tint": A(E, 0.07),
    "accent-line": A(E, 0.45),
    "panel-tint": H(n, r * 0.58, 94.8),
    "nav-active": H(n, r * 0.72, 89),
    glow: A(E, 0.14),
    ok: "#178a4f",
    "ok-soft": "rgba(23, 138, 79, 0.1)",
    warn: "#a0660b",
    "warn-soft": "rgba(160, 102, 11, 0.1)",
    danger: "#c23f32",
    "danger-soft": "rgba(194, 63, 50, 0.09)",
    violet: "#5b57c9",
    "violet-soft": "rgba(91, 87, 201, 0.09)",
    info: "#4c5666",
    "info-soft": "rgba(76, 86, 102, 0.08)",
    "scroll-thumb": A(T, 0.18),
    "scroll-thumb-hover": A(T, 0.3),
    selection: A(E, 0.18),
  };
}

export function swatchColors(p: ThemePalette): { dark: string; light: string } {
  return {
    dark: hslToHex(p.hue, Math.min(60, p.sat * 1.2), 27),
    light: hslToHex(p.hue, Math.min(60, p.sat * 0.95), 84),
  };
}

export function fontStack(a: Appearance): string {
  const id = a.font === "theme" ? resolvePalette(a.color, a.custom).font : a.font;
  return STACKS[id] ?? STACKS.system;
}

export function normalizeAppearance(value: unknown): Appearance {
  const v = (value && typeof value === "object" ? value : {}) as Record<string, unknown>;
  const color = v.color === "custom" || palettes.some((p) => p.id === v.color) ? (v.color as string) : "graphite";
  const custom = (typeof v.custom === "string" || typeof v.custom === "number" ? normalizeHex(String(v.custom)) : null) ?? DEFAULT_CUSTOM;
  const mode: Mode = v.mode === "light" ? "light" : "dark";
  const font = fontChoices.some((f) => f.id === v.font) ? (v.font as FontId) : "theme";
  return { color, custom, mode, font };
}

const oldThemeColors: Record<string, string> = {
  graphite: "graphite",
  midnight: "midnight",
  moss: "moss",
  ember: "amber",
  paper: "graphite",
  blossom: "rose",
  jade: "pine",
};

export function loadAppearance(): Appearance {
  try {
    const current = readText(KEY);
    if (current != null) return normalizeAppearance(JSON.parse(current));
    const old = readText(OLD_KEY);
    if (old != null) {
      const theme = (JSON.parse(old) ?? {}).theme;
      const name = typeof theme === "string" ? theme : "";
      return {
        color: oldThemeColors[name] ?? "graphite",
        custom: DEFAULT_CUSTOM,
        mode: ["paper", "blossom", "jade"].includes(name) ? "light" : "dark",
        font: "theme",
      };
    }
    if (readText(OLDEST_KEY) === "light") return { ...defaultAppearance, mode: "light" };
  } catch {
    /* damaged storage: the default below */
  }
  return { ...defaultAppearance };
}

export function storedThemeMode(): Mode {
  return loadAppearance().mode;
}

export function applyAppearance(a: Appearance, root: HTMLElement = document.documentElement) {
  const vars = themeVariables(resolvePalette(a.color, a.custom), a.mode);
  for (const [name, value] of Object.entries(vars)) root.style.setProperty(`--${name}`, value);
  root.style.setProperty("--font", installedStack(fontStack(a)));
  const mono = getComputedStyle(root).getPropertyValue("--mono").trim();
  if (mono) root.style.setProperty("--mono", installedStack(mono));
  root.dataset.theme = a.mode;
  root.dataset.color = a.color;
  root.dataset.font = a.font;
  root.style.colorScheme = a.mode;
}

export function saveAppearance(a: Appearance) {
  writeJson(KEY, a);
  applyAppearance(a);
  window.dispatchEvent(new Event("palimar:theme-changed"));
  emit("palimar-theme-changed", a).catch(() => {});
}

/** Marks whatever element scrolls with "is-scrolling" until 650 ms after its last scroll. */
export function installScrollIndicator(doc: Document = document): () => void {
  const timers = new WeakMap<Element, ReturnType<typeof setTimeout>>();
  const onScroll = (event: Event) => {
    const target = event.target instanceof Element ? event.target : doc.documentElement;
    target.classList.add("is-scrolling");
    const old = timers.get(target);
    if (old) clearTimeout(old);
    timers.set(
      target,
      setTimeout(() => target.classList.remove("is-scrolling"), 650),
    );
  };
  doc.addEventListener("scroll", onScroll, true);
  return () => doc.removeEventListener("scroll", onScroll, true);
}
