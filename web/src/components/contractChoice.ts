// Which agents the contract dialog starts with, and what its quick choices pick.

import type { DetectedAgent } from "../api/types";

export const UNIVERSAL_ID = "__universal__";

export interface InjectProject {
  id: string;
  name: string;
  agents?: string[];
  agentHints?: string[];
}

export function initialContractChoice(project: InjectProject): string[] {
  const agents = project.agents ?? [];
  const hints = project.agentHints ?? [];
  let chosen: string[];
  if (agents.length) chosen = hints.length ? agents.filter((a) => hints.includes(a)) : [...agents];
  else chosen = hints.length ? [...hints] : [UNIVERSAL_ID];
  return chosen.length ? chosen : [UNIVERSAL_ID];
}

const collator = new Intl.Collator("zh-CN");

/** The dialog's agent rows: installed first, then by name; the universal target is not among them. */
export function contractAgentRows(agents: DetectedAgent[], onlyInstalled: boolean): DetectedAgent[] {
  return agents
    .filter((a) => a.id !== UNIVERSAL_ID && (!onlyInstalled || a.installed))
    .sort((a, b) => Number(b.installed) - Number(a.installed) || collator.compare(a.name, b.name));
}

export type QuickChoice = "universal" | "installed" | "none";

export function quickContractChoice(kind: QuickChoice, agents: DetectedAgent[]): string[] {
  if (kind === "universal") return [UNIVERSAL_ID];
  if (kind === "installed") return [UNIVERSAL_ID, ...agents.filter((a) => a.installed && a.id !== UNIVERSAL_ID).map((a) => a.id)];
  return [];
}

export function injectionSummary(records: { action: string }[]): string {
  const written = records.filter((r) => r.action !== "skipped").length;
  return `注入完成：${written} 个文件写入，${records.length - written} 个已是最新`;
}

export const actionLooks: Record<string, { label: string; tone: string }> = {
  created: { label: "新建", tone: "ok" },
  appended: { label: "追加", tone: "accent" },
  updated: { label: "更新", tone: "info" },
  removed: { label: "移除", tone: "danger" },
};
export const actionLook = (action: string) => actionLooks[action] ?? { label: "跳过", tone: "muted" };
