// Persona pools as the page shows them: which files are memory, how lively an agent's
// floating icon moves, where it drifts, and when the editor holds unsaved text.

import type { AgentSession, PersonaFileEntry, PersonaPoolView } from "../../api/types";

export type { PersonaFileEntry, PersonaPoolView } from "../../api/types";

/** What the library's tab shows of the personas: how many pools, and persona files in them. */
export interface PersonaStats {
  pools: number;
  personas: number;
}

export const UNASSIGNED = "__unassigned__";

export const PERSONA_TEMPLATE = [
  "# 人设",
  "",
  "> 只写身份、语气和边界，常驻注入；建议 800–1200 字。长期偏好请写进 MEMORY.md。",
  "",
  "## 身份",
  "你是一个……",
  "",
  "## 说话方式",
  "- ",
  "",
  "## 边界 / 不要做",
  "- ",
  "",
].join("\n");

export const MEMORY_TEMPLATE = [
  "# 长期记忆",
  "",
  "> 按需读取；只有「## 置顶」下的条目会常驻提示词。其余内容 Agent 需要时再打开本文件。",
  "",
  "## 置顶",
  "- ",
  "",
  "## 偏好",
  "- ",
  "",
  "## 踩过的坑",
  "- ",
  "",
].join("\n");

export function isMemoryLike(name: string): boolean {
  const lower = name.toLowerCase();
  return name.startsWith("agent-") || lower === "memory.md" || lower === "memory.txt";
}

export const memoryFileOf = (agentId: string) => `agent-${agentId}.md`;

export function normalizePools(value: unknown): PersonaPoolView[] {
  if (!Array.isArray(value)) return [];
  return value.map((raw) => {
    const p = (raw ?? {}) as Record<string, unknown>;
    return {
      id: String(p.id ?? ""),
      name: String(p.name ?? ""),
      dir: String(p.dir ?? ""),
      agents: Array.isArray(p.agents) ? p.agents.map(String) : [],
      files: Array.isArray(p.files)
        ? p.files.map((f) => {
            const r = (f ?? {}) as Record<string, unknown>;
            return { name: String(r.name ?? ""), path: String(r.path ?? ""), kind: String(r.kind ?? ""), size: Number(r.size) || 0, modified: String(r.modified ?? "") };
          })
        : [],
    };
  });
}

/** The pool an agent belongs to: the last pool that lists it. */
export function poolOf(pools: PersonaPoolView[], agentId: string): PersonaPoolView | undefined {
  let found: PersonaPoolView | undefined;
  for (const p of pools) if (p.agents.includes(agentId)) found = p;
  return found;
}

export function activityMap(sessions: AgentSession[], now = Date.now()): Record<string, number> {
  const per = new Map<string, { count: number; latest: number }>();
  for (const s of sessions) {
    const t = Date.parse(s.updatedAt ?? "");
    const e = per.get(s.agentId) ?? { count: 0, latest: 0 };
    e.count++;
    e.latest = Math.max(e.latest, Number.isFinite(t) ? t : 0);
    per.set(s.agentId, e);
  }
  const out: Record<string, number> = {};
  for (const [id, { count, latest }] of per) {
    const h = Math.max(0, (now - latest) / 3600000);
    out[id] = 0.55 + Math.min(1.6, Math.exp(-h / 48) * 1.15 + Math.min(count, 20) / 24);
  }
  return out;
}
export const DEFAULT_ACTIVITY = 0.7;

export interface FloatLane {
  rows: number;
  columns: number;
  row: number;
  column: number;
  width: number;
  top: number;
  bottom: number;
  span: number;
}

/** Where icon `index` of `total` drifts inside a zone of the given size. */
export function floatLane(index: number, total: number, zoneWidth: number, zoneHeight: number): FloatLane {
  const width = Math.max(40, zoneWidth - 86);
  const rows = Math.max(1, Math.min(5, Math.ceil(total / 4)));
  const columns = Math.ceil(total / rows);
  const row = index % rows;
  const column = Math.floor(index / rows);
  const laneHeight = (zoneHeight - 8 - 16) / rows;
  const top = 16 + row * laneHeight;
  const bottom = top + laneHeight - 57;
  return { rows, columns, row, column, width, top, bottom, span: Math.max(4, bottom - top) };
}

export interface EditorState {
  selected: PersonaFileEntry | undefined;
  text: string;
  base: string | null;
  name: string;
}

export function personaDirty({ selected, text, base, name }: EditorState): boolean {
  if (selected) return selected.kind === "persona" && text !== (base ?? "");
  return text !== "" || name !== "PERSONA.md";
}

export const fileKb = (size: number) => `${Math.max(1, Math.round(size / 1024))} KB`;
