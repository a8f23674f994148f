// Pure rules of the projects page: filtering and sorting, the cards' chips and the
// outdated contracts to upgrade.

import type { Project, ProjectTiming, Snapshot, UsageRow } from "../../api/types";
import { formatMinutes, formatTokens } from "../../lib/format";
import { firstMinutes, matchesQuery, rowFor, type ChipText, type SortMode } from "../../lib/projectRows";
import { loadRecentProjectTimes, recentChatProjectTime, recentProjectRank } from "../../lib/recent";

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

export function contractChip(state: { injected: boolean; outdated: boolean; exists: boolean; unpaired?: boolean; file?: string }): {
  text: string;
  tone: string;
  title?: string;
} {
  // Checked first: such a file may still hold a start marker, but nothing can change it.
  if (state.unpaired)
    return {
      text: "契约标记不完整",
      tone: "danger",
      title: `${state.file ?? ""} 中的契约段落有开始标记却没有结束标记，注入、升级和移除都会跳过它（原文件未改动）。请手动补上或删掉这段。`,
    };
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

/** The projects page's work time chip. */
export function projectTimeChip(t: ProjectTiming | undefined): ChipText {
  const value = firstMinutes(t);
  const shown = value > 0 ? formatMinutes(value) : "—";
  const today = t?.todayMinutes ?? 0;
  const session = t?.sessionMinutes ?? 0;
  const text = today > 0 ? `今日 ${shown}` : `用时 ${shown}`;
  let title: string;
  if (today > 0) title = `今天活跃 ${formatMinutes(today)}` + (session > 0 ? ` · 本地会话累计 ${formatMinutes(session)}` : "");
  else if (session > 0) title = `本地 Agent 会话累计 ${formatMinutes(session)}`;
  else if ((t?.ledgerMinutes ?? 0) > 0) title = `会话日志不可读，按账本记录节奏估算约 ${formatMinutes(t!.ledgerMinutes)}`;
  else if ((t?.avgMinutes ?? 0) > 0) title = `已完成 ${t?.doneTodos ?? 0} 条待办 · 平均周期 ${formatMinutes(t!.avgMinutes)}`;
  else title = "暂无会话或待办周期；导入的 Git 历史不计入用时";
  return { text, title, muted: value <= 0 };
}

/** The projects page's token chip. */
export function projectTokenChip(u: UsageRow | undefined, p: Project): ChipText & { tone: "violet" | "warn" | "muted" } {
  if (u && (u.calls ?? 0) > 0) {
    const total = u.totalTokens ?? 0;
    const unobserved = u.unobservedCalls ?? 0;
    const estimated = u.estimatedCalls ?? 0;
    let title = `网关实测 ${u.calls} 次 · 输入 ${formatTokens(u.inputTokens ?? 0)} / 输出 ${formatTokens(u.outputTokens ?? 0)}`;
    if (unobserved > 0) title += ` · ${unobserved} 次未取到 usage`;
    if (estimated > 0) title += ` · ${estimated} 次为估算`;
    return {
      text: `${total > 0 ? formatTokens(total) : "—"} tok${unobserved > 0 ? " · 未计量" : ""}`,
      title,
      tone: total > 0 ? "violet" : "warn",
    };
  }
  if ((p.tokens ?? 0) > 0) {
    return { text: `${formatTokens(p.tokens)} tok`, title: `来自 ${p.tokenSessions ?? 0} 个本地 Agent 会话（未经过网关，仅供参考）`, tone: "violet" };
  }
  return { text: "0 tok", title: "尚未统计到 Token 消耗", tone: "muted" };
}
