import type { GatewayCall, Project } from "../../api/types";
import { formatMinutes, formatTokens } from "../../lib/format";
import { Panel } from "./UsageParts";
import { modelLabel, type TaskCost, type TokenSource } from "./usageMath";

const CALL_ROWS = 200;

export interface RankRow {
  project: Project;
  tokens: number;
  source: TokenSource;
}

export function RankingPanel({ ranking, rankMax, allProjectTokens }: { ranking: RankRow[]; rankMax: number; allProjectTokens: number }) {
  return (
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
  );
}

export function TaskCostPanel({ costs, positive, avgTaskTokens, perHour }: { costs: TaskCost[]; positive: TaskCost[]; avgTaskTokens: string; perHour: string }) {
  return (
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
  );
}

export function CallsPanel({ shownCalls, expanded, setExpanded }: { shownCalls: GatewayCall[]; expanded: boolean; setExpanded: (change: (v: boolean) => boolean) => void }) {
  return (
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
  );
}
