// Agent badges: known agents get their family's figure in a fixed colour; others a
// two-letter monogram in one of eight colours chosen by a hash of their id.

export interface AgentMark {
  color: string;
  /** The share of the badge the mark fills, in percent (64 when unset). */
  scale?: number;
  /** The family drawing from `markPaths`, filled in the row's colour. */
  mark?: MarkName;
  /** A complete drawing of its own colours, as SVG markup in a 24 × 24 box. */
  svg?: string;
}

// One simple figure per agent family, each one filled path on a 24 × 24 grid (even-odd,
// so a ring is two outlines). They are plain geometric shapes of our own: an agent is
// told apart by its figure and colour, never by anything taken from its maker.
export const markPaths = {
  bubble: "M6 4h12a3 3 0 0 1 3 3v7a3 3 0 0 1-3 3h-6l-5 4v-4H6a3 3 0 0 1-3-3V7a3 3 0 0 1 3-3z",
  twins: "M8.5 6.5a5.5 5.5 0 1 1 0 11a5.5 5.5 0 1 1 0-11zM15.5 6.5a5.5 5.5 0 1 1 0 11a5.5 5.5 0 1 1 0-11z",
  pointer: "M5 3l14 8.5-6 1.5 3.5 6.5-2.6 1.4-3.5-6.5L6 18.5z",
  sail: "M12 2c4 5 6 10 6 16h-6zM10 6v12H4c1.5-4.5 3.5-8.5 6-12zM3 19.5h18V22H3z",
  prompt: "M4 6.5L5.5 5l6.5 7-6.5 7L4 17.5 9 12zM13 16.8h7V19h-7z",
  plane: "M2 11l20-8-7 18-3.5-7.5z",
  brackets: "M4 3h4v2.5H6.5v13H8V21H4zM20 3h-4v2.5h1.5v13H16V21h4zM9.5 9.5h5v5h-5z",
  bolt: "M13 2L4 14h6l-1 8 9-12h-6z",
  hexring: "M12 2l8.66 5v10L12 22l-8.66-5V7zM12 6.5l-4.76 2.75v5.5L12 17.5l4.76-2.75v-5.5z",
  chevrons: "M3 5.5L5 4l8 8-8 8-2-1.5L9.5 12zM11 5.5L13 4l8 8-8 8-2-1.5 6.5-6.5z",
  stripes: "M3 5h14v3H3zM7 10.5h14v3H7zM3 16h14v3H3z",
  frame: "M5 3h14a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2zM6 6v12h12V6zM12 9.5a2.5 2.5 0 1 1 0 5a2.5 2.5 0 1 1 0-5z",
  crescent: "M15 3a9 9 0 1 0 6 15.5A7.5 7.5 0 0 1 15 3z",
  cloud: "M7 19a5 5 0 0 1-.5-9.97A6 6 0 0 1 18 8.5a4.5 4.5 0 0 1-.5 10.5z",
  drop: "M12 2.5c3.5 4.5 7 8.5 7 12a7 7 0 0 1-14 0c0-3.5 3.5-7.5 7-12z",
  face: "M12 2a10 10 0 1 1 0 20a10 10 0 1 1 0-20zM8.5 8a1.5 1.5 0 1 0 0 3a1.5 1.5 0 1 0 0-3zM15.5 8a1.5 1.5 0 1 0 0 3a1.5 1.5 0 1 0 0-3zM7.5 14c1 2 2.6 3 4.5 3s3.5-1 4.5-3z",
  orbit: "M10 6a7 7 0 1 1 0 14a7 7 0 1 1 0-14zM19 2.5a2.5 2.5 0 1 1 0 5a2.5 2.5 0 1 1 0-5z",
  hourglass: "M5 3h14v2.5L13.5 12l5.5 6.5V21H5v-2.5l5.5-6.5L5 5.5z",
  triangle: "M12 3l10 18H2z",
  lens: "M10 3a7 7 0 0 1 5.6 11.2l5.6 5.6-1.8 1.8-5.6-5.6A7 7 0 1 1 10 3zM10 6a4 4 0 1 0 0 8a4 4 0 1 0 0-8z",
  peaks: "M2 20l6.5-11 4 6.5L16 10l6 10z",
  ring: "M12 2a10 10 0 1 1 0 20a10 10 0 1 1 0-20zM12 6.5a5.5 5.5 0 1 0 0 11a5.5 5.5 0 1 0 0-11z",
  wave: "M2 9.5c2.5-3.3 5.5-3.3 8 0s5.5 3.3 8 0c1.2-1.6 2.6-2.4 4-2.4v3.3c-.7 0-1.4.5-2 1.3-3.3 4.4-8.7 4.4-12 0-1.7-2.2-4.3-2.2-6 0z",
  slashes: "M8 6l1.6 1.6L5.2 12l4.4 4.4L8 18l-6-6zM16 6l6 6-6 6-1.6-1.6 4.4-4.4-4.4-4.4zM13.2 4l2 .5-4.4 15.5-2-.5z",
  case: "M9 3h6a2 2 0 0 1 2 2v1h3a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2H4a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h3V5a2 2 0 0 1 2-2zM9 5v1h6V5z",
  plus: "M9.5 3h5v6.5H21v5h-6.5V21h-5v-6.5H3v-5h6.5z",
} as const;

export type MarkName = keyof typeof markPaths;

/** The badge's drawing: the family figure in the row's colour, or the row's own markup. */
export function markSvg(row: AgentMark): string | null {
  if (row.svg) return row.svg;
  if (!row.mark) return null;
  return `<svg viewBox="0 0 24 24" xmlns="http://www.w3.org/2000/svg"><path fill="${row.color}" fill-rule="evenodd" d="${markPaths[row.mark]}"/></svg>`;
}

const zMark =
  '<svg viewBox="0 0 24 24" xmlns="http://www.w3.org/2000/svg"><rect x="1" y="1" width="22" height="22" rx="6" fill="#F59E0B"/><path d="M7.5 7.5h9l-9 9h9" fill="none" stroke="#fff" stroke-width="2.1" stroke-linecap="round" stroke-linejoin="round"/></svg>';

// Agents of one maker share a family figure (and so a colour).
export const agentLogoTable: Record<string, AgentMark> = {
  "claude-code": { color: "#D97757", mark: "bubble" },
  "gemini-cli": { color: "#8E75F5", mark: "twins" },
  cursor: { color: "#E8ECF3", scale: 68, mark: "pointer" },
  windsurf: { color: "#0EA5E9", mark: "sail" },
  cline: { color: "#00A67E", mark: "prompt" },
  "copilot-cli": { color: "#E8ECF3", mark: "plane" },
  opencode: { color: "#E8ECF3", scale: 72, mark: "brackets" },
  amp: { color: "#F34E3F", mark: "bolt" },
  junie: { color: "#E8ECF3", mark: "hexring" },
  warp: { color: "#01A4FF", mark: "chevrons" },
  zed: { color: "#4C8DFF", mark: "stripes" },
  trae: { color: "#2FE3A4", scale: 72, mark: "frame" },
  "qwen-code": { color: "#6A5CFF", mark: "crescent" },
  "tongyi-lingma": { color: "#FF8A00", mark: "cloud" },
  comate: { color: "#4066FF", mark: "drop" },
  codebuddy: { color: "#4F6BFF", scale: 66, mark: "face" },
  "kimi-cli": { color: "#C084FC", mark: "orbit" },
  "minimax-code": { color: "#FF5C8A", mark: "hourglass" },
  "mimo-code": { color: "#FF6900", mark: "triangle" },
  "deepseek-cli": { color: "#5B7BFF", mark: "lens" },
  "deveco-code": { color: "#FF4D6D", mark: "peaks" },
  marscode: { color: "#5B8CFF", mark: "ring" },
  "mistral-vibe": { color: "#FF7A3D", mark: "wave" },
  antigravity: { color: "#8E75F5", mark: "twins" },
  codex: { color: "#E8ECF3", mark: "slashes" },
  zcode: { color: "#F59E0B", scale: 78, svg: zMark },
  "trae-cn": { color: "#2FE3A4", scale: 72, mark: "frame" },
  workbuddy: { color: "#22C7A2", scale: 66, mark: "case" },
  "workbuddy-ai": { color: "#22C7A2", scale: 66, mark: "case" },
  doubao: { color: "#5B8CFF", scale: 70, mark: "ring" },
  qoder: { color: "#FF8A00", scale: 82, mark: "cloud" },
  "qoder-cn": { color: "#FF8A00", scale: 82, mark: "cloud" },
  iflow: { color: "#FF8A00", mark: "cloud" },
  tuanjie: { color: "#E8ECF3", mark: "plus" },
};

export const fallbackColors = ["#6EA8FE", "#8B7CFF", "#3DDC97", "#F2B45C", "#59C2D6", "#B18CFF", "#FF8A65", "#4ADE80"];

export function agentFallbackColor(id: string): string {
  let h = 0;
  for (const ch of id) h = (h * 31 + ch.charCodeAt(0)) % 997;
  return fallbackColors[h % 8];
}

export function agentMonogram(name: string): string {
  const cleaned = (name ?? "").replace(/[·•()（）]/g, " ").trim();
  const words = cleaned.split(/\s+/).filter((w) => w !== "");
  if (words.length >= 2) return (Array.from(words[0])[0] + Array.from(words[1])[0]).toUpperCase();
  const letters = Array.from(cleaned.replace(/\s+/g, "")).slice(0, 2).join("");
  return letters ? letters.toUpperCase() : "AI";
}

export function isLightColor(color: string): boolean {
  const m = /^#?([0-9a-fA-F]{6})$/.exec(color);
  if (!m) return false;
  const v = parseInt(m[1], 16);
  const r = (v >> 16) & 255;
  const g = (v >> 8) & 255;
  const b = v & 255;
  return (0.299 * r + 0.587 * g + 0.114 * b) / 255 > 0.72;
}
