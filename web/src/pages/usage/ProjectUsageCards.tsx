import type { Project, ProjectTiming, UsageRow } from "../../api/types";
import { formatMinutes, formatRelativeTime, formatTokens } from "../../lib/format";
import { rowFor } from "../../lib/projectRows";
import { daysLabel } from "./UsageParts";

/** Every project's tokens and time, narrowed to one agent by the tabs. */
export function ProjectUsageSection({
  tab,
  setTab,
  agentNames,
  projects,
  visibleProjects,
  rows,
  timing,
  onOpenPath,
}: {
  tab: string;
  setTab: (tab: string) => void;
  agentNames: string[];
  projects: Project[];
  visibleProjects: Project[];
  rows: UsageRow[];
  timing: ProjectTiming[];
  onOpenPath: (path: string) => void;
}) {
  return (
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
          {visibleProjects.map((p) => (
            <ProjectUsageCard key={p.id} project={p} rows={rows} projects={projects} timing={timing} onOpenPath={onOpenPath} />
          ))}
        </div>
      )}
    </section>
  );
}

function ProjectUsageCard({ project: p, rows, projects, timing, onOpenPath }: { project: Project; rows: UsageRow[]; projects: Project[]; timing: ProjectTiming[]; onOpenPath: (path: string) => void }) {
  const r = rowFor(rows, p, projects);
  const t = timing.find((x) => x.projectId === p.id) ?? timing.find((x) => x.project === p.name);
  const agents = (r?.agents ?? []).slice(0, 5);
  const agentMax = Math.max(1, ...agents.map((a) => a.tokens));
  const nativeCalls = r?.nativeCalls ?? 0;
  const gatewayCalls = Math.max(0, (r?.calls ?? 0) - nativeCalls);
  const last30 = (r?.series ?? []).slice(-30);
  const dayMax = Math.max(1, ...last30.map((d) => d.tokens));
  return (
    <div className="panel usage-card" data-project={p.name}>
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
}
