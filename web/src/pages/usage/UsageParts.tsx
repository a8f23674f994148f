import { Clock3, Coins, FolderOpen, Gauge } from "lucide-react";
import type { ReactNode } from "react";
import type { GatewayCall } from "../../api/types";
import { formatMinutes, formatTokens } from "../../lib/format";
import { modelLabel, type UsageTotals } from "./usageMath";

export const RANGES: { days: number; label: string }[] = [
  { days: 1, label: "今天" },
  { days: 7, label: "7 天" },
  { days: 30, label: "30 天" },
  { days: 90, label: "90 天" },
  { days: 0, label: "全部" },
];

// The series' length: one day is today; the unbounded range spans 90 days.
export const daysLabel = (n: number) => (n <= 1 ? "今天" : `近 ${n} 天`);

export function Figure({ icon, label, value, foot, extra }: { icon: ReactNode; label: string; value: ReactNode; foot: ReactNode; extra?: ReactNode }) {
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

export function Panel({ title, head, children, className }: { title: string; head?: ReactNode; children: ReactNode; className?: string }) {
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

export interface Hijack {
  enabled?: boolean;
  entries?: number;
}

/** The four headline figures, with the switch that points the agents at the gateway. */
export function UsageStrip({
  totals,
  hijack,
  busy,
  gatewayFoot,
  latest,
  localTokens,
  avgCycle,
  doneCount,
  workMinutes,
  sessions,
  toggleHijack,
}: {
  totals: UsageTotals;
  hijack: Hijack;
  busy: boolean;
  gatewayFoot: string;
  latest?: GatewayCall;
  localTokens: number;
  avgCycle: number;
  doneCount: number;
  workMinutes: number;
  sessions: number;
  toggleHijack: () => Promise<void>;
}) {
  return (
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
  );
}

export function UsageFilters({
  days,
  setDays,
  provider,
  setProvider,
  model,
  setModel,
  providers,
  models,
  totals,
}: {
  days: number;
  setDays: (days: number) => void;
  provider: string;
  setProvider: (provider: string) => void;
  model: string;
  setModel: (model: string) => void;
  providers: string[];
  models: string[];
  totals: UsageTotals;
}) {
  return (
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
        {providers.map((p) => (
          <option key={p} value={p}>
            {p}
          </option>
        ))}
      </select>
      <select className="usage-select" aria-label="模型" value={model} onChange={(e) => setModel(e.target.value)}>
        <option value="">全部模型</option>
        {models.map((m) => (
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
  );
}
