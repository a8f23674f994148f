import { Activity, Clock3, Coins, FolderOpen, Gauge } from "lucide-react";
import { useMemo, useState, type ReactNode } from "react";
import { Bar, CartesianGrid, ComposedChart, Line, ResponsiveContainer, Tooltip, XAxis, YAxis } from "recharts";
import { api } from "../../api/native";
import type { GatewayCall, Project, Snapshot, TodoUsage, UsageReport, UsageRow } from "../../api/types";
import { useDialog } from "../../components/DialogProvider";
import { formatMinutes, formatRelativeTime, formatTokens } from "../../lib/format";
import { parentDirectory } from "../../lib/paths";
import { rowFor } from "../../lib/projectRows";
import { useAction, useLoad } from "../../lib/useAsync";
import { useShell } from "../../shell/context";
import { activityLevel, axisTokens, dailySeries, doneInRange, filterCalls, modelLabel, projectTokens, projectsWithLocalTokens, rangeFirstDay, taskCosts } from "./usageMath";
import "./usage.css";

const RANGES: { days: number; label: string }[] = [
  { days: 1, label: "今天" },
  { days: 7, label: "7 天" },
  { days: 30, label: "30 天" },
  { days: 90, label: "90 天" },
  { days: 0, label: "全部" },
];
const CALL_ROWS = 200;

function Figure({ icon, label, value, foot, extra }: { icon: ReactNode; label: string; value: ReactNode; foot: ReactNode; extra?: ReactNode }) {
  return (
    <div className="stat usage-figure">
      <div className="stat-label">
        <span className="stat-icon">{icon}</span>
        {label}
        {extra}
      </div>
      <div className="stat-value">{value}</div>
      <div className="stat-foot">{foot}</div>
    </div>
  );
}

function Panel({ title, head, children, className }: { title: string; head?: ReactNode; children: ReactNode; className?: string }) {
  return (
    <section className={`panel ${className ?? ""}`}>
      <div className="panel-head">
        <div className="panel-title">{title}</div>
        {head && <span className="muted usage-head">{head}</span>}
      </div>
      <div className="panel-body">{children}</div>
    </section>
  );
}

// The series' length: one day is today; the unbounded range spans 90 days.
const daysLabel = (n: number) => (n <= 1 ? "今天" : `近 ${n} 天`);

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
  const allCalls = useMemo(() => (Array.isArray(snapshot.gatewayCalls) ? (snapshot.gatewayCalls as GatewayCall[]) : []), [snapshot.gatewayCalls]);
  const calls = useMemo(() => filterCalls(allCalls, "", "", firstDay), [allCalls, firstDay]);
  const todos = (snapshot.todos ?? []).filter((t) => t.status !== "done" || doneInRange(t, firstDay));
  const taskUsage = Array.isArray(snapshot.taskUsage) ? (snapshot.taskUsage as TodoUsage[]) : [];
  const hijack = (snapshot.gatewayHijack ?? {}) as { enabled?: boolean; entries?: number };
  const config = snapshot.config ?? {};

  const sum = (f: (r: UsageRow) => number | undefined) => rows.reduce((n, r) => n + (f(r) ?? 0), 0);
  const totals = {
    tokens: sum((r) => r.totalTokens),
    calls: sum((r) => r.calls),
    gateway: sum((r) => r.gatewayTokens),
    native: sum((r) => r.nativeTokens),
    cacheRead: sum((r) => r.cacheReadTokens),
    cacheWrite: sum((r) => r.cacheWriteTokens),
    unobserved: sum((r) => r.unobservedCalls),
  };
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
    const r = (on ? await api.gatewayHijackEnable(port) : await api.gatewayHijackDisable()) as { enabled?: boolean; entries?: number };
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
      <div className="stat-strip">
        <Figure
          icon={<Coins size={16} />}
          label="网关 Token"
          value={formatTokens(totals.gateway)}
          extra={
            <button className="chip-btn usage-hijack" disabled={busy} data-tip={hijack.enabled ? "恢复 Claude Code / OpenCode / Codex 的原始 Base URL" : "自动把 Agent 的 Base URL 指向本机网关"} onClick={() => void toggleHijack()}>
              {busy ? "处理中…" : hijack.enabled ? "关闭接管" : "开启接管"}
            </button>
          }
          foot={
            <>
              <div>{gatewayFoot}</div>
              {latest && (
                <div className="usage-latest" data-tip={`${latest.provider ?? ""} · ${latest.timestamp ?? ""}`}>
                  最近：{latest.agent || "未知 Agent"} · {modelLabel(latest)} · {formatTokens(latest.totalTokens ?? 0)} tok
                </div>
              )}
            </>
          }
        />
        <Figure icon={<FolderOpen size={16} />} label="本地会话" value={formatTokens(localTokens)} foot={localTokens > 0 ? "未经网关，仅作参考" : "还没有可读的本地会话日志"} />
        <Figure icon={<Clock3 size={16} />} label="平均待办周期" value={formatMinutes(avgCycle)} foot={doneCount > 0 ? `${doneCount} 条已完成待办` : "完成第一条待办后才有数据"} />
        <Figure icon={<Gauge size={16} />} label="项目处理时间" value={formatMinutes(workMinutes)} foot={sessions > 0 ? `${sessions} 个会话 + 账本活动估算` : "还没有可读的本地会话"} />
      </div>

      <div className="usage-filters">
        <div className="seg">
          {RANGES.map((r) => (
            <button key={r.days} className={days === r.days ? "active" : ""} onClick={() => setDays(r.days)}>
              {r.label}
            </button>
          ))}
        </div>
        <select className="usage-select" aria-label="Provider" value={provider} onChange={(e) => setProvider(e.target.value)}>
          <option value="">全部 Provider</option>
          {(report?.providers ?? []).map((p) => (
            <option key={p} value={p}>
              {p}
            </option>
          ))}
        </select>
        <select className="usage-select" aria-label="模型" value={model} onChange={(e) => setModel(e.target.value)}>
          <option value="">全部模型</option>
          {(report?.models ?? []).map((m) => (
            <option key={m} value={m}>
              {m}
            </option>
          ))}
        </select>
        {(totals.cacheRead > 0 || totals.cacheWrite > 0) && (
          <span className="chip" data-tip="网关请求的提示词缓存 Token（读 / 写）">
            缓存 读 {formatTokens(totals.cacheRead)} · 写 {formatTokens(totals.cacheWrite)}
          </span>
        )}
      </div>

      <div className="usage-grid">
        <Panel title="Token 活动方阵" head={`${daysLabel(series.length)} · ${activeDays} 天有消耗`} className="usage-activity">
          {seriesTokens === 0 ? (
            <div className="muted">还没有网关 Token 数据。开启网关接管后，Agent 的每次请求都会落到这里。</div>
          ) : (
            <>
              <div className="activity-cells" role="img" aria-label="每日 Token 消耗方阵">
                {series.map((d) => (
                  <span key={d.date} className={`activity-cell level-${activityLevel(d.tokens, peak?.tokens ?? 0)}`} data-tip={`${d.date} · ${d.tokens} tok · ${d.calls} 次调用`}>
                    {Number(d.date.slice(8))}
                  </span>
                ))}
              </div>
              <div className="activity-foot muted">
                <span>{peak ? `峰值 ${peak.label} · ${formatTokens(peak.tokens)}` : "—"}</span>
                <span className="activity-legend">
                  少{[0, 2, 3, 4, 5].map((l) => (
                    <span key={l} className={`activity-cell level-${l}`} />
                  ))}多
                </span>
              </div>
            </>
          )}
        </Panel>
        <Panel title="每日 Token 与累计" head={seriesTokens > 0 ? `${formatTokens(seriesTokens)} tok · ${seriesCalls} 次调用` : "等待网关数据"} className="usage-daily">
          {series.length === 0 || seriesTokens === 0 ? (
            <div className="muted">暂无每日网关序列。</div>
          ) : (
            <div className="usage-chart" style={{ height: 168 }}>
              <ResponsiveContainer width="100%" height={168}>
                <ComposedChart data={series} margin={{ top: 6, right: 8, left: 0, bottom: 0 }}>
                  <CartesianGrid stroke={colors.grid} strokeDasharray="3 3" vertical={false} />
                  <XAxis dataKey="label" tick={{ fill: colors.axis, fontSize: 11 }} tickLine={false} axisLine={false} />
                  <YAxis tickFormatter={axisTokens} tick={{ fill: colors.axis, fontSize: 11 }} tickLine={false} axisLine={false} width={44} />
                  <Tooltip
                    formatter={(value, name) => [name === "cumulative" ? `累计 ${formatTokens(Number(value))}` : `${formatTokens(Number(value))} tok`, ""]}
                    labelFormatter={(_, items) => {
                      const p = items?.[0]?.payload as (typeof series)[number] | undefined;
                      return p ? `${p.date} · ${p.calls} 次调用` : "";
                    }}
                  />
                  <Bar dataKey="tokens" fill={colors.bar} radius={[3, 3, 0, 0]} maxBarSize={12} isAnimationActive={false} />
                  <Line dataKey="cumulative" type="monotone" stroke={colors.line} dot={false} isAnimationActive={false} />
                </ComposedChart>
              </ResponsiveContainer>
            </div>
          )}
        </Panel>
      </div>

      <div className="usage-grid">
        <Panel title="项目 Token 对比" head={`总计 ${formatTokens(allProjectTokens)}`} className="usage-ranking">
          {ranking.length === 0 ? (
            <div className="muted">还没有项目。</div>
          ) : (
            ranking.map((r) => (
              <div key={r.project.id} className="rank-row">
                <span className="rank-name">{r.project.alias || r.project.name}</span>
                <span className="rank-bar">
                  <span style={{ width: `${(r.tokens / rankMax) * 100}%` }} />
                </span>
                <span className="rank-value">
                  {formatTokens(r.tokens)}
                  {(r.source === "本地" || r.source === "原生" || r.source === "混合") && <span className="chip muted">{r.source}</span>}
                </span>
              </div>
            ))
          )}
        </Panel>
        <Panel title="任务成本" head="周期来自待办，Token 按项目均值估算" className="usage-tasks">
          {costs.length === 0 ? (
            <div className="muted">完成待办后，这里会出现任务级的周期与成本估算。</div>
          ) : (
            <>
              <div className="task-figures">
                <span>已完成待办 <b>{costs.length}</b></span>
                <span>平均任务时长 <b>{formatMinutes(positive.length ? Math.round(positive.reduce((n, c) => n + c.minutes, 0) / positive.length) : 0)}</b></span>
                <span>平均任务 Token <b>{avgTaskTokens}</b></span>
                <span>Token / 小时 <b>{perHour}</b></span>
              </div>
              {costs.slice(0, 6).map((c) => (
                <div key={c.todo.id} className="task-row">
                  <span className="task-content">{c.todo.content}</span>
                  <span className="muted">{c.projectName}</span>
                  <span>{formatMinutes(c.minutes)}</span>
                  <span data-tip={c.measured ? "网关按 todo 头实测" : `按项目已完成待办均值估算（${c.source} Token）`}>
                    {c.measured ? "" : "≈ "}
                    {formatTokens(c.tokens)}
                  </span>
                </div>
              ))}
            </>
          )}
        </Panel>
      </div>

      <Panel
        title="网关调用明细"
        className="usage-calls"
        head={
          <>
            最近 {shownCalls.length} 次请求，默认折叠{" "}
            <button className="btn sm ghost" onClick={() => setExpanded((v) => !v)}>
              {expanded ? "收起明细" : "展开明细"}
            </button>
          </>
        }
      >
        {shownCalls.length === 0 ? (
          <div className="muted">
            <div>还没有网关调用</div>
            <div>开启网关接管后，Agent 的每次请求都会记录在这里。</div>
          </div>
        ) : (
          expanded &&
          shownCalls.slice(0, CALL_ROWS).map((c, i) => (
            <div key={c.callId ?? i} className="call-row">
              <span data-tip={c.timestamp}>{(c.timestamp ?? "").slice(11, 16)}</span>
              <span>{c.agent || "未知 Agent"}</span>
              <span data-tip={c.provider}>{modelLabel(c)}</span>
              <span>
                {c.inputTokens ?? 0} in · {c.outputTokens ?? 0} out
                {c.estimated ? " · 估算" : !c.observed ? " · 未计量" : ""}
              </span>
              <span>{formatTokens(c.totalTokens ?? 0)}</span>
              <span className={(c.status ?? 0) >= 400 ? "warn" : ""}>{c.status ? c.status : "—"}</span>
            </div>
          ))
        )}
      </Panel>

      <section className="usage-projects">
        <div className="section-head">
          <h3>按项目</h3>
          <span className="muted">Token 与耗时都按项目归属，换 Agent 不清零</span>
        </div>
        <div className="seg usage-tabs">
          <button className={tab === "all" ? "active" : ""} onClick={() => setTab("all")}>
            全部
          </button>
          {agentNames.map((a) => (
            <button key={a} className={tab === a ? "active" : ""} onClick={() => setTab(a)}>
              {a}
            </button>
          ))}
        </div>
        {projects.length === 0 ? (
          <div className="empty">
            <b>还没有登记项目</b>
            <span className="muted">登记项目并执行待办后，这里会显示每个项目的 Token 和待办周期。</span>
          </div>
        ) : (
          <div className="usage-cards">
            {visibleProjects.map((p) => {
              const r = rowFor(rows, p, projects);
              const t = timing.find((x) => x.projectId === p.id) ?? timing.find((x) => x.project === p.name);
              const agents = (r?.agents ?? []).slice(0, 5);
              const agentMax = Math.max(1, ...agents.map((a) => a.tokens));
              const nativeCalls = r?.nativeCalls ?? 0;
              const gatewayCalls = Math.max(0, (r?.calls ?? 0) - nativeCalls);
              const last30 = (r?.series ?? []).slice(-30);
              const dayMax = Math.max(1, ...last30.map((d) => d.tokens));
              return (
                <div key={p.id} className="panel usage-card" data-project={p.name}>
                  <div className="panel-head">
                    <div className="panel-title">{p.alias || p.name}</div>
                    {r && r.totalTokens > 0 ? (
                      <span className="chip">{formatTokens(r.totalTokens)} tok</span>
                    ) : (p.tokens ?? 0) > 0 ? (
                      <span className="chip" data-tip={`来自 ${p.tokenSessions ?? 0} 个本地会话，未经网关，仅供参考`}>
                        本地 {formatTokens(p.tokens)} tok
                      </span>
                    ) : (
                      <span className="chip muted">— tok</span>
                    )}
                    {(r?.nativeTokens ?? 0) > 0 && (
                      <span className="chip muted" data-tip="来自 Agent 本地会话日志，未经网关">
                        原生 {formatTokens(r!.nativeTokens)} tok
                      </span>
                    )}
                    {(r?.unobservedCalls ?? 0) > 0 && <span className="chip warn">{r!.unobservedCalls} 次未计量</span>}
                  </div>
                  <div className="panel-body">
                    <button className="link usage-path" onClick={() => onOpenPath(p.path)}>
                      {p.path}
                    </button>
                    <div className="usage-card-figures">
                      <span>Token <b>{r && r.totalTokens > 0 ? formatTokens(r.totalTokens) : (p.tokens ?? 0) > 0 ? `本地 ${formatTokens(p.tokens)}` : "—"}</b></span>
                      <span>项目处理 <b>{formatMinutes((t?.sessionMinutes ?? 0) > 0 ? t!.sessionMinutes : t?.ledgerMinutes)}</b></span>
                      <span>待办 <b>{t ? `${t.doneTodos ?? 0} 完成 · ${t.openTodos ?? 0} 待开始` : "—"}</b></span>
                      <span>最近活动 <b>{formatRelativeTime(r?.lastAt || t?.lastSessionAt || "")}</b></span>
                    </div>
                    {agents.map((a) => (
                      <div key={a.agent} className="rank-row">
                        <span className="rank-name">{a.agent}</span>
                        <span className="rank-bar">
                          <span style={{ width: `${(a.tokens / agentMax) * 100}%` }} />
                        </span>
                        <span className="rank-value">{formatTokens(a.tokens)}</span>
                      </div>
                    ))}
                    <div className="usage-line muted">
                      {r && ((r.calls ?? 0) > 0 || nativeCalls > 0)
                        ? `${gatewayCalls > 0 && nativeCalls > 0 ? `网关 ${gatewayCalls} 次 + 原生 ${nativeCalls} 条` : nativeCalls > 0 ? `原生 ${nativeCalls} 条会话日志` : `网关 ${gatewayCalls} 次`} · ${agents.length ? agents.map((a) => `${a.agent} ${formatTokens(a.tokens)}`).join(" / ") : "Agent 未知"}`
                        : (p.tokens ?? 0) > 0
                          ? `本地会话 ${formatTokens(p.tokens)} tok · ${p.tokenSessions ?? 0} 个会话（未经网关）`
                          : "未经过网关，暂无 Token 数据"}
                    </div>
                    <div className="usage-line muted">
                      {t
                        ? `项目处理 ${formatMinutes((t.sessionMinutes ?? 0) > 0 ? t.sessionMinutes : t.ledgerMinutes)}${(t.sessionMinutes ?? 0) === 0 && (t.ledgerMinutes ?? 0) > 0 ? "（账本节奏估算）" : `（${t.sessionCount ?? 0} 个会话）`} · 待办 ${t.openTodos ?? 0} 未开始 / ${t.doingTodos ?? 0} 进行中 / ${t.doneTodos ?? 0} 已完成 · 平均周期 ${formatMinutes(t.avgMinutes)}${t.lastDoneAt ? ` · 最近完成 ${formatRelativeTime(t.lastDoneAt)}（${formatMinutes(t.lastMinutes)}）` : ""}`
                        : "暂无待办数据"}
                    </div>
                    {last30.length > 0 && (
                      <div className="usage-spark">
                        <span className="muted">{daysLabel(last30.length)}</span>
                        <div className="spark-bars">
                          {last30.map((d) => (
                            <span key={d.date} className={d.tokens === 0 ? "zero" : ""} style={{ height: `${Math.max(2, (d.tokens / dayMax) * 100)}%` }} data-tip={`${d.date} · ${d.tokens} tok · ${d.calls} 次调用`} />
                          ))}
                        </div>
                      </div>
                    )}
                  </div>
                </div>
              );
            })}
          </div>
        )}
      </section>

      <Panel title="口径" className="usage-notes">
        <p>
          <b>怎么才会有数据</b>
          网关 Token 需要 Agent 的 Base URL 指向本机网关；不经过网关时，会用 Agent 本地会话日志里的 Token 作为回退（同一项目 + Agent 只要网关有数据，就不再叠加 原生值，避免重复计数），并标注「原生」。平均待办周期需要至少一条回写 done 的待办； 未计量只统计网关请求里上游没返回 usage 的调用。
        </p>
        <p>
          <b>项目处理时间</b>
          优先使用本地 Agent 会话日志的「创建 → 最后写入」时长；并行会话的重叠区间会先去重， 读不到会话时用账本记录的相邻间隔（≤30 分钟）估算，因此会标注「账本节奏估算」。 它是近似活跃时长，不是待办周期，也不是项目存在时长。
        </p>
        <p>
          <b>任务成本</b>
          任务时长 = 待办创建 → 回写 done。如果请求经过网关且带有 todo 归属头，任务 Token 是实测值；否则用项目 Token ÷ 已完成待办数估算，标有「≈」的为估算值。
        </p>
        <p>
          <b>未计量调用</b>
          当前 {totals.unobserved} 次。只有请求经过网关、但上游没有返回 usage 时才会计数。
        </p>
        <p>
          <b>Token</b>
          来自本地网关的请求级 usage，按项目归属；上游没返回 usage 的请求记为「未计量」， 不计入权威总量。
        </p>
        <p>
          <b>本地会话</b>
          读取 Claude Code、Codex、Copilot、WorkBuddy 等 Agent 本地会话日志里的 Token， 在网关没有同一项目 + Agent 数据时补入总量，并标为「原生」；有网关数据时以网关为准。
        </p>
        <p>
          <b>耗时</b>
          待办从创建到回写 done 的周期，直接从账本推导；进行中的任务不计入平均值。
        </p>
        <p>
          <b>数据位置</b>
          <button className="btn sm" onClick={() => onOpenPath(parentDirectory(snapshot.ledgerPath ?? ""))}>
            <Activity size={13} /> 打开账本目录
          </button>{" "}
          调用明细在 llm-calls.jsonl。
        </p>
      </Panel>
    </div>
  );
}
