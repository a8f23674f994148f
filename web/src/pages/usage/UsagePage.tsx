import { useMemo, useState } from "react";
import { api } from "../../api/native";
import type { Project, Snapshot, UsageReport, UsageRow } from "../../api/types";
import { useDialog } from "../../components/DialogProvider";
import { formatTokens } from "../../lib/format";
import { rowFor } from "../../lib/projectRows";
import { useAction, useLoad } from "../../lib/useAsync";
import { useShell } from "../../shell/context";
import { ProjectUsageSection } from "./ProjectUsageCards";
import { ActivityPanel, DailyPanel } from "./UsageCharts";
import { UsageNotes } from "./UsageNotes";
import { CallsPanel, RankingPanel, TaskCostPanel } from "./UsagePanels";
import { UsageFilters, UsageStrip } from "./UsageParts";
import { dailySeries, doneInRange, filterCalls, projectTokens, projectsWithLocalTokens, rangeFirstDay, taskCosts, usageTotals } from "./usageMath";
import "./usage.css";

export function UsagePage({ snapshot }: { snapshot: Snapshot }) {
  const { notify, refresh, onOpenPath } = useShell();
  const { confirm } = useDialog();
  const [days, setDays] = useState(30);
  const [provider, setProvider] = useState("");
  const [model, setModel] = useState("");
  const [report, setReport] = useState<UsageReport | null>(null);
  const [tab, setTab] = useState("all");
  const [expanded, setExpanded] = useState(false);

  const snapshotUsage = snapshot.usage;
  // A failed report leaves the snapshot's rows in place, so it is dropped quietly.
  useLoad(() => api.usageReport(days, provider, model), setReport, [days, provider, model, snapshotUsage]);

  // The snapshot's figures are all-time; until the report of the chosen range arrives
  // they stand in, and once it has, every figure below is the range's.
  const firstDay = rangeFirstDay(days);
  const localTokensOfRange = report?.local;
  const projects: Project[] = useMemo(() => projectsWithLocalTokens(snapshot.projects ?? [], localTokensOfRange), [snapshot.projects, localTokensOfRange]);
  const rows: UsageRow[] = report?.projects ?? snapshot.usage ?? [];
  const timing = useMemo(() => report?.timing ?? snapshot.timing ?? [], [report?.timing, snapshot.timing]);
  const allCalls = useMemo(() => (Array.isArray(snapshot.gatewayCalls) ? snapshot.gatewayCalls : []), [snapshot.gatewayCalls]);
  const calls = useMemo(() => filterCalls(allCalls, "", "", firstDay), [allCalls, firstDay]);
  const todos = (snapshot.todos ?? []).filter((t) => t.status !== "done" || doneInRange(t, firstDay));
  const taskUsage = Array.isArray(snapshot.taskUsage) ? snapshot.taskUsage : [];
  const hijack = snapshot.gatewayHijack ?? {};
  const config = snapshot.config ?? {};

  const totals = usageTotals(rows);
  const localTokens = projects.reduce((n, p) => n + (p.tokens ?? 0), 0);
  const agentNames = [...new Set(rows.flatMap((r) => (r.agents ?? []).map((a) => a.agent)))].sort();
  const doneTiming = timing.filter((t) => (t.doneTodos ?? 0) > 0);
  const avgCycle = doneTiming.length ? Math.round(doneTiming.reduce((n, t) => n + (t.avgMinutes ?? 0), 0) / doneTiming.length) : 0;
  const workMinutes = timing.reduce((n, t) => n + ((t.sessionMinutes ?? 0) > 0 ? t.sessionMinutes! : (t.ledgerMinutes ?? 0)), 0);
  const sessions = timing.reduce((n, t) => n + (t.sessionCount ?? 0), 0);
  const doneCount = todos.filter((t) => t.status === "done").length;

  const series = dailySeries(rows);
  const peak = series.reduce((best, d) => (d.tokens > (best?.tokens ?? 0) ? d : best), undefined as (typeof series)[number] | undefined);
  const activeDays = series.filter((d) => d.tokens > 0).length;
  const seriesTokens = series.reduce((n, d) => n + d.tokens, 0);
  const seriesCalls = series.reduce((n, d) => n + d.calls, 0);
  const light = typeof document !== "undefined" && document.documentElement.dataset.theme === "light";
  const colors = light
    ? { bar: "#20242b", grid: "#e3e6ec", axis: "#7b8290", line: "#8b93a3" }
    : { bar: "#e6e6e6", grid: "#262626", axis: "#777777", line: "#9a9a9a" };

  const ranking = projects
    .map((p) => ({ project: p, ...projectTokens(p, rows, projects) }))
    .sort((a, b) => b.tokens - a.tokens);
  const rankMax = Math.max(1, ...ranking.map((r) => r.tokens));
  const costs = taskCosts(todos, projects, rows, timing, taskUsage);
  const measured = costs.filter((c) => c.measured);
  const positive = costs.filter((c) => c.minutes > 0);
  const allProjectTokens = ranking.reduce((n, r) => n + r.tokens, 0);
  const avgTaskTokens = measured.length
    ? formatTokens(Math.round(measured.reduce((n, c) => n + c.tokens, 0) / measured.length))
    : costs.length && allProjectTokens
      ? `≈ ${formatTokens(Math.round(allProjectTokens / costs.length))}`
      : "—";
  const perHour = allProjectTokens && workMinutes ? `≈ ${formatTokens(Math.round(allProjectTokens / (workMinutes / 60)))}` : "—";

  const shownCalls = filterCalls(calls, provider, model);
  const latest = calls[0];

  const toggleHijack = async () => {
    const on = !hijack.enabled;
    const ok = await confirm(
      on
        ? { title: "开启网关接管", message: "将把 Claude Code / OpenCode / Codex 的 Base URL 改到 Palimar 网关，并保留密钥与模型；修改前备份，可随时恢复。继续？", confirmText: "开启" }
        : { title: "恢复 Agent 配置", message: "将恢复接管前的 Base URL。继续？", confirmText: "恢复", danger: true },
    );
    if (!ok) return;
    await switchHijack(on);
  };
  // The question comes first, so the button shows busy only while the switch runs.
  const { busy, run: switchHijack } = useAction(async (on: boolean) => {
    const port = Number(config.gatewayPort ?? 0);
    const r = on ? await api.gatewayHijackEnable(port) : await api.gatewayHijackDisable();
    if (r?.enabled) notify("ok", `已接管 ${r.entries ?? 0} 处 Base URL；新会话生效`);
    else notify("info", "已恢复原始 Base URL");
    await refresh();
  }, notify);

  let gatewayFoot: string;
  if (totals.native > 0) gatewayFoot = `网关 ${formatTokens(totals.gateway)} + 原生日志 ${formatTokens(totals.native)}`;
  else if (hijack.enabled) gatewayFoot = `已接管 ${hijack.entries ?? 0} 处 Agent 配置`;
  else if (totals.calls > 0) gatewayFoot = `${totals.calls} 次调用`;
  else if (config.gatewayEnabled) gatewayFoot = "还没有请求经过本地网关";
  else gatewayFoot = "网关已关闭，不产生数据";

  const visibleProjects = projects.filter((p) => {
    if (tab === "all") return true;
    const r = rowFor(rows, p, projects);
    return (r?.agents ?? []).some((a) => a.agent === tab);
  });

  return (
    <div className="usage-page">
      <UsageStrip
        totals={totals}
        hijack={hijack}
        busy={busy}
        gatewayFoot={gatewayFoot}
        latest={latest}
        localTokens={localTokens}
        avgCycle={avgCycle}
        doneCount={doneCount}
        workMinutes={workMinutes}
        sessions={sessions}
        toggleHijack={toggleHijack}
      />
      <UsageFilters
        days={days}
        setDays={setDays}
        provider={provider}
        setProvider={setProvider}
        model={model}
        setModel={setModel}
        providers={report?.providers ?? []}
        models={report?.models ?? []}
        totals={totals}
      />
      <div className="usage-grid">
        <ActivityPanel series={series} peak={peak} activeDays={activeDays} seriesTokens={seriesTokens} />
        <DailyPanel series={series} seriesTokens={seriesTokens} seriesCalls={seriesCalls} colors={colors} />
      </div>
      <div className="usage-grid">
        <RankingPanel ranking={ranking} rankMax={rankMax} allProjectTokens={allProjectTokens} />
        <TaskCostPanel costs={costs} positive={positive} avgTaskTokens={avgTaskTokens} perHour={perHour} />
      </div>
      <CallsPanel shownCalls={shownCalls} expanded={expanded} setExpanded={setExpanded} />
      <ProjectUsageSection tab={tab} setTab={setTab} agentNames={agentNames} projects={projects} visibleProjects={visibleProjects} rows={rows} timing={timing} onOpenPath={onOpenPath} />
      <UsageNotes unobserved={totals.unobserved} ledgerPath={snapshot.ledgerPath ?? ""} onOpenPath={onOpenPath} />
    </div>
  );
}
