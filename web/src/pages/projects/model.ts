import type { Project, Snapshot } from "../../api/types";
import { loadRecentProjectTimes, recentChatProjectTime, recentProjectRank } from "../../lib/recent";
import { firstMinutes, matchesQuery, rowFor, type SortMode } from "../overview/model";

export function matchesAgent(p: Project, agentId: string): boolean {
  if (!agentId) return true;
  return (
    p.executorAgent === agentId ||
    p.lastAgentId === agentId ||
    (p.agents ?? []).includes(agentId) ||
    (p.injected ?? []).some((i) => i.agentId === agentId)
  );
}

export function filterAndSortProjects(s: Snapshot, query: string, agentId: string, mode: SortMode): Project[] {
  const projects = s.projects ?? [];
  const list = projects.filter((p) => matchesQuery(p, query) && matchesAgent(p, agentId));
  const times = loadRecentProjectTimes();
  const keyed = list.map((p, i) => {
    let k: number[];
    switch (mode) {
      case "tokens":
        k = [-(rowFor(s.usage ?? [], p, projects)?.totalTokens ?? p.tokens ?? 0)];
        break;
      case "time":
        k = [-firstMinutes(rowFor(s.timing ?? [], p, projects))];
        break;
      case "count":
        k = [-(p.entryCount ?? 0)];
        break;
      default:
        k = [-Math.max(recentChatProjectTime(p), times[p.id] ?? 0), recentProjectRank(p.id)];
    }
    return { p, i, k };
  });
  keyed.sort((a, b) => {
    for (let j = 0; j < a.k.length; j++) if (a.k[j] !== b.k[j]) return a.k[j] - b.k[j];
    return a.i - b.i;
  });
  return keyed.map((x) => x.p);
}

export function guardChip(p: Project): { text: string; tone: string } {
  if (p.guardState === "installed") return { text: "守卫已安装", tone: "ok" };
  if (p.guardState === "partial") return { text: "守卫待补全", tone: "warn" };
  if (p.guardDisabled) return { text: "守卫已关闭", tone: "muted" };
  return { text: "守卫未安装", tone: "danger" };
}

export function contractChip(state: { injected: boolean; outdated: boolean; exists: boolean }): { text: string; tone: string } {
  if (state.injected) return { text: "已注入", tone: "ok" };
  if (state.outdated) return { text: "旧版契约", tone: "warn" };
  if (state.exists) return { text: "文件存在", tone: "info" };
  return { text: "未生成", tone: "muted" };
}

/** Per project, its distinct outdated agent ids, for the one-click upgrade. */
export function outdatedContracts(projects: Project[]): { projectId: string; agentIds: string[] }[] {
  const out: { projectId: string; agentIds: string[] }[] = [];
  for (const p of projects) {
    const ids = [...new Set((p.injected ?? []).filter((i) => i.outdated).map((i) => i.agentId))];
    if (ids.length) out.push({ projectId: p.id, agentIds: ids });
  }
  return out;
}

export const isGithubRemote = (remote: string) => /github\.com/i.test(remote);
