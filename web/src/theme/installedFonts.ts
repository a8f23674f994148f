// The page's font stacks name families of several desktops. The engine skips a family this
// machine does not have only after asking the system for it, at every size and weight the
// page uses: on a desktop without those families that was most of the first frame's style
// pass. Here each named family is looked up once, at one size, and a stack keeps only the
// families that are there, in their order; what is drawn stays the same.

import { readJson, writeText } from "../lib/storage";

// Families every engine resolves to some font of the machine: always kept.
const GENERIC = new Set(["serif", "sans-serif", "monospace", "cursive", "fantasy", "emoji", "math", "fangsong"]);
// Keywords for the desktop's own fonts. They name whatever the desktop's settings say (the
// toolkit's default where no settings service runs), which need not be installed; the
// engine then asks the system for it in vain at every size and weight, like any family that
// is not there. They are looked up as the others are, written without quotes.
const DESKTOP_KEYWORDS = new Set(["system-ui", "ui-serif", "ui-sans-serif", "ui-monospace", "ui-rounded"]);
// Two fallbacks of different widths: a family that is there differs from at least one.
const BASELINES = ["monospace", "serif"];
const SAMPLE = "mmmmmmmmmmlliWQ0@";

/** Measures SAMPLE in a CSS font shorthand; null where the page cannot measure text. */
export type TextMeasure = (font: string) => number | null;

function canvasMeasure(): TextMeasure | null {
  if (typeof OffscreenCanvas === "undefined") return null;
  const ctx = new OffscreenCanvas(1, 1).getContext("2d");
  if (!ctx) return null;
  return (font) => {
    ctx.font = font;
    return ctx.measureText(SAMPLE).width;
  };
}

const known = new Map<string, boolean>();
// Each family as a stack spells it (the engine's lookup ignores case; the record keeps it).
const spelled = new Map<string, string>();
// The answers of the last start, kept in the page's storage: each lookup costs the engine
// a system query at a size nobody uses, and both windows made them before their first
// frame. They are used at once and measured again once the window has drawn.
const STORE_KEY = "palimar.installedFonts.v1";
const carried = new Set<string>();
let storeRead = false;

function readCarried() {
  if (storeRead) return;
  storeRead = true;
  const v = readJson<unknown>(STORE_KEY, null);
  if (!v || typeof v !== "object" || Array.isArray(v)) return;
  for (const [family, there] of Object.entries(v)) {
    const name = family.toLowerCase();
    if (typeof there !== "boolean" || known.has(name)) continue;
    known.set(name, there);
    spelled.set(name, family);
    carried.add(name);
  }
}

function keepAnswers() {
  const record: Record<string, boolean> = {};
  for (const [name, there] of known) record[spelled.get(name) ?? name] = there;
  writeText(STORE_KEY, JSON.stringify(record));
}

function families(stack: string): string[] {
  return stack
    .split(",")
    .map((f) => f.trim())
    .filter(Boolean);
}

function bare(family: string): string {
  return family.replace(/^["']|["']$/g, "");
}

// Families of the page's own @font-face rules load on use; they always stay.
function pageFontFaces(): Set<string> {
  const names = new Set<string>();
  if (typeof document === "undefined" || !document.fonts) return names;
  document.fonts.forEach((f) => names.add(bare(f.family).toLowerCase()));
  return names;
}

function baselines(measure: TextMeasure): number[] | null {
  const base = BASELINES.map((b) => measure(`72px ${b}`));
  return base.some((w) => w === null) ? null : (base as number[]);
}

function measureFamily(family: string, measure: TextMeasure, base: number[]): boolean {
  const css = DESKTOP_KEYWORDS.has(family.toLowerCase()) ? family : `"${family}"`;
  return BASELINES.some((b, i) => measure(`72px ${css}, ${b}`) !== base[i]);
}

/**
 * `stack` without the families this machine cannot show; the stack itself when it cannot
 * tell. Text is measured only for families neither this page nor the last start looked up.
 */
export function installedStack(stack: string, measure?: TextMeasure | null): string {
  readCarried();
  const own = pageFontFaces();
  let m: TextMeasure | null | undefined = measure;
  let base: number[] | null | undefined;
  let unsure = false;
  let learned = false;
  const kept = families(stack).filter((f) => {
    const name = bare(f).toLowerCase();
    if (GENERIC.has(name) || own.has(name)) return true;
    const held = known.get(name);
    if (held !== undefined) return held;
    if (m === undefined) m = canvasMeasure();
    if (m && base === undefined) base = baselines(m);
    if (!m || !base) {
      unsure = true;
      return true;
    }
    const there = measureFamily(bare(f), m, base);
    known.set(name, there);
    spelled.set(name, bare(f));
    learned = true;
    return there;
  });
  if (learned) keepAnswers();
  if (unsure) return stack;
  return kept.length ? kept.join(", ") : stack;
}

/**
 * Measures again the families answered from the last start's record; true when the machine
 * has changed since (a family installed or removed), the record then corrected.
 */
export function recheckInstalledFonts(measure?: TextMeasure | null): boolean {
  readCarried();
  if (!carried.size) return false;
  const m = measure === undefined ? canvasMeasure() : measure;
  const base = m ? baselines(m) : null;
  if (!m || !base) return false;
  let changed = false;
  for (const name of carried) {
    const there = measureFamily(spelled.get(name) ?? name, m, base);
    if (known.get(name) !== there) changed = true;
    known.set(name, there);
  }
  carried.clear();
  if (changed) keepAnswers();
  return changed;
}

/** Forgets what was looked up (tests). */
export function forgetInstalledFonts() {
  known.clear();
  spelled.clear();
  carried.clear();
  storeRead = false;
}
