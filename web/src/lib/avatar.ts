// Agent badges: a colour and a two-letter monogram per agent. Known agents keep a fixed
// colour; others get one of eight colours from a hash of their id.

export interface AgentMark {
  color: string;
  scale?: number;
  /** Our own drawing for the badge, as SVG markup in a 24 × 24 box. */
  svg?: string;
}

const zMark =
  '<svg viewBox="0 0 24 24" xmlns="http://www.w3.org/2000/svg"><rect x="1" y="1" width="22" height="22" rx="6" fill="#F59E0B"/><path d="M7.5 7.5h9l-9 9h9" fill="none" stroke="#fff" stroke-width="2.1" stroke-linecap="round" stroke-linejoin="round"/></svg>';

export const agentLogoTable: Record<string, AgentMark> = {
  "claude-code": { color: "#D97757" },
  "gemini-cli": { color: "#8E75F5" },
  cursor: { color: "#E8ECF3", scale: 68 },
  windsurf: { color: "#0EA5E9" },
  cline: { color: "#00A67E" },
  "copilot-cli": { color: "#E8ECF3" },
  opencode: { color: "#E8ECF3", scale: 72 },
  amp: { color: "#F34E3F" },
  junie: { color: "#E8ECF3" },
  warp: { color: "#01A4FF" },
  zed: { color: "#4C8DFF" },
  trae: { color: "#2FE3A4", scale: 72 },
  "qwen-code": { color: "#6A5CFF" },
  "tongyi-lingma": { color: "#FF8A00" },
  comate: { color: "#4066FF" },
  codebuddy: { color: "#4F6BFF", scale: 66 },
  "kimi-cli": { color: "#C084FC" },
  "minimax-code": { color: "#FF5C8A" },
  "mimo-code": { color: "#FF6900" },
  "deepseek-cli": { color: "#5B7BFF" },
  "deveco-code": { color: "#FF4D6D" },
  marscode: { color: "#5B8CFF" },
  "mistral-vibe": { color: "#FF7A3D" },
  antigravity: { color: "#8E75F5" },
  codex: { color: "#E8ECF3" },
  zcode: { color: "#F59E0B", scale: 78, svg: zMark },
  "trae-cn": { color: "#2FE3A4", scale: 72 },
  workbuddy: { color: "#22C7A2", scale: 66 },
  "workbuddy-ai": { color: "#22C7A2", scale: 66 },
  doubao: { color: "#5B8CFF", scale: 70 },
  qoder: { color: "#FF8A00", scale: 82 },
  "qoder-cn": { color: "#FF8A00", scale: 82 },
  iflow: { color: "#FF8A00" },
  tuanjie: { color: "#E8ECF3" },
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
