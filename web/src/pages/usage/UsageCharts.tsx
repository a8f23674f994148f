import { Bar, CartesianGrid, ComposedChart, Line, ResponsiveContainer, Tooltip, XAxis, YAxis } from "recharts";
import { formatTokens } from "../../lib/format";
import { daysLabel, Panel } from "./UsageParts";
import { activityLevel, axisTokens, type DayPoint } from "./usageMath";

export interface ChartColors {
  bar: string;
  grid: string;
  axis: string;
  line: string;
}

export function ActivityPanel({ series, peak, activeDays, seriesTokens }: { series: DayPoint[]; peak?: DayPoint; activeDays: number; seriesTokens: number }) {
  return (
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
  );
}

export function DailyPanel({ series, seriesTokens, seriesCalls, colors }: { series: DayPoint[]; seriesTokens: number; seriesCalls: number; colors: ChartColors }) {
  return (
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
                  const p = items?.[0]?.payload as DayPoint | undefined;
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
  );
}
