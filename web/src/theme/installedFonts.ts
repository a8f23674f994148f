// The page's font stacks name families of several desktops. The engine skips a family this
// machine does not have only after asking the system for it, at every size and weight the
// page uses: on a desktop without those families that was most of the first frame's style
// pass. Here each named family is looked up once, at one size, and a stack keeps only the
// families that are there, in their order; what is drawn stays the same.

const GENERIC = new Set([
  "serif",
  "sans-serif",
  "monospace",
  "cursive",
  "fantasy",
  "system-ui",
  "ui-serif",
  "ui-sans-serif",
  "ui-monospace",
  "ui-rounded",
  "emoji",
  "math",
  "fangsong",
]);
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

/** `stack` without the families this machine cannot show; the stack itself when it cannot tell. */
export function installedStack(stack: string, measure: TextMeasure | null = canvasMeasure()): string {
  if (!measure) return stack;
  const own = pageFontFaces();
  const base = BASELINES.map((b) => measure(`72px ${b}`));
  if (base.some((w) => w === null)) return stack;
  const kept = families(stack).filter((f) => {
    const name = bare(f).toLowerCase();
    if (GENERIC.has(name) || own.has(name)) return true;
    let there = known.get(name);
    if (there === undefined) {
      there = BASELINES.some((b, i) => measure(`72px "${bare(f)}", ${b}`) !== base[i]);
      known.set(name, there);
    }
    return there;
  });
  return kept.length ? kept.join(", ") : stack;
}

/** Forgets what was looked up (tests). */
export function forgetInstalledFonts() {
  known.clear();
}
