// The agents page's rows: detected agents joined with the local session list.

import type { AgentSession, DetectedAgent, Project } from "../../api/types";
import { normalizePathKey } from "../../lib/paths";

export interface AgentRow {
  id: string;
  name: string;
  vendor: string;
  region: string;
  category: string;
  installed: boolean;
  detected: boolean;
  evidence: string[];
  instructionFile: string;
  supportsHooks: boolean;
  description: string;
  sessionCount: number;
  lastActive: string;
}

export const regionChoices = [
  { value: "all", label: "全部地区" },
  { value: "cn", label: "国内" },
  { value: "global", label: "国际" },
  { value: "local", label: "本机发现" },
];
export const regionLabel = (region: string) => regionChoices.find((r) => r.value === region)?.label ?? region;

export const chatAgents = [
  { id: "claude-code", label: "Claude Code" },
  { id: "codex", label: "Codex" },
  { id: "opencode", label: "OpenCode" },
  { id: "copilot-cli", label: "GitHub Copilot" },
];
export const isChatAgent = (id: string) => chatAgents.some((a) => a.id === id);

function evidenceList(value: unknown): string[] {
  if (Array.isArray(value)) return value.map((v) => (typeof v === "string" ? v : String((v as { evidence?: unknown })?.evidence ?? JSON.stringify(v))));
  return typeof value === "string" && value ? [value] : [];
}

export function agentRows(agents: DetectedAgent[], sessions: AgentSession[]): AgentRow[] {
  const stats = new Map<string, { count: number; last: string; name: string }>();
  for (const s of sessions) {
    const st = stats.get(s.agentId) ?? { count: 0, last: "", name: s.agent || s.agentId };
    st.count++;
    if ((s.updatedAt ?? "") > st.last) st.last = s.updatedAt ?? "";
    stats.set(s.agentId, st);
  }
  const rows: AgentRow[] = agents.map((a) => ({
    id: a.id,
    name: a.name,
    vendor: a.vendor ?? "",
    region: a.region ?? "",
    category: a.category ?? "",
    installed: !!a.installed,
    detected: true,
    evidence: evidenceList(a.evidence),
    instructionFile: a.instructionFile ?? "",
    supportsHooks: !!a.supportsHooks,
    description: a.description ?? "",
    sessionCount: stats.get(a.id)?.count ?? 0,
    lastActive: stats.get(a.id)?.last ?? "",
  }));
  const known = new Set(agents.map((a) => a.id));
  for (const [id, st] of stats) {
    if (known.has(id) || !id) continue;
    rows.push({
      id,
      name: st.name,
      vendor: "本机会话",
      region: "local",
      category: "",
      installed: true,
      detected: false,
      evidence: [],
      instructionFile: "",
      supportsHooks: false,
      description: "",
      sessionCount: st.count,
      lastActive: st.last,
    });
  }
  return rows;
}

const collator = new Intl.Collator("zh-CN");

export function railRows(rows: AgentRow[], region: string, showUndetected: boolean): AgentRow[] {
  return rows
    .filter((r) => region === "all" || r.region === region)
    .filter((r) => showUndetected || r.installed || r.sessionCount > 0)
    .sort(
      (a, b) =>
        Number(b.sessionCount > 0) - Number(a.sessionCount > 0) ||
        b.sessionCount - a.sessionCount ||
        Number(b.installed) - Number(a.installed) ||
        collator.compare(a.name, b.name),
    );
}

/** Rows of the region that the show-undetected switch hides. */
export function hiddenUndetected(rows: AgentRow[], region: string): number {
  return rows.filter((r) => (region === "all" || r.region === region) && !r.installed && r.sessionCount === 0).length;
}

export function visibleSessions(sessions: AgentSession[], rows: AgentRow[], agentId: string, region: string, search: string): AgentSession[] {
  let list: AgentSession[];
  if (agentId !== "all") list = sessions.filter((s) => s.agentId === agentId);
  else if (region === "all") list = sessions;
  else {
    const ids = new Set(rows.filter((r) => r.region === region).map((r) => r.id));
    list = sessions.filter((s) => ids.has(s.agentId));
  }
  const q = search.trim().toLowerCase();
  if (!q) return list;
  return list.filter((s) => `${s.title} ${s.project} ${s.cwd} ${s.agent}`.toLowerCase().includes(q));
}

/** Whether `dir` is `root` or lies inside it, by whole path components (case matters here). */
export function pathInside(dir: string, root: string): boolean {
  const d = normalizePathKey(dir);
  const r = normalizePathKey(root);
  if (!d || !r) return false;
  if (d === r) return true;
  return d.startsWith(r.endsWith("/") ? r : `${r}/`);
}

/** The registered project of a session: the innermost project holding its folder, else the one named like it. */
export function sessionProject(session: Pick<AgentSession, "cwd" | "project">, projects: Project[]): Project | undefined {
  let best: Project | undefined;
  for (const p of projects) {
    if (session.cwd && pathInside(session.cwd, p.path) && (!best || normalizePathKey(p.path).length > normalizePathKey(best.path).length)) best = p;
  }
  return best ?? (session.project ? projects.find((p) => p.name === session.project) : undefined);
}

/** Whether an add_project refusal means "pick a folder below this one". */
export const needsSubfolder = (error: string) => ["系统目录", "用户根目录", "容器目录"].some((w) => error.includes(w));
