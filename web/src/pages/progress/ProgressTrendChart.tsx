import { Hand, RotateCcw, ZoomIn, ZoomOut } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { Area, AreaChart, CartesianGrid, ReferenceLine, ResponsiveContainer, Tooltip, XAxis, YAxis } from "recharts";
import type { CommitInfo, LedgerEntry } from "../../api/types";
import { formatDateTime } from "../../lib/format";
import { entryKindStyle } from "../../lib/kinds";
import { useLatest } from "../../lib/useLatest";
import {
  automaticMode,
  brushEdge,
  brushPan,
  brushPress,
  buildSeries,
  canMove,
  chartMetric,
  defaultWindow,
  dragChart,
  headSummary,
  meanImpact,
  panWindow,
  peakIndex,
  rangeText,
  sparkline,
  windowAtEnd,
  xDomain,
  xTickFormatter,
  yTickLabel,
  yTop,
  zoomWindow,
  type BrushDrag,
  type ChartMetric,
  type ChartMode,
  type ChartPoint,
  type ViewWindow,
} from "./series";

const palettes = {
  light: {
    line: "#20242b", dotFill: "#f3f5f8", dotStroke: "#20242b", grid: "#e3e6ec", average: "#c6ccd6", axis: "#7b8290",
    cursor: "#aeb5c0", area: "#20242b", areaTop: 0.16, areaMid: 0.05, brushLine: "#9aa1ad", brushFill: "#6b7280",
  },
  dark: {
    line: "#ededed", dotFill: "#0d0d0d", dotStroke: "#dedede", grid: "#262626", average: "#3a3a3a", axis: "#777777",
    cursor: "#4a4a4a", area: "#ececec", areaTop: 0.34, areaMid: 0.09, brushLine: "#6f6f6f", brushFill: "#9a9a9a",
  },
};

const titles: Record<string, [string, string]> = {
  commits: ["提交节奏", "按天统计 Git 提交次数"],
  count: ["记录密度", "按天统计账本记录条数（还没有 diff 行数时使用）"],
  impact: ["改动强度", "单次任务改动强度 = 本次新增行数 + 3 × 文件数"],
};
const captions: Record<string, string> = {
  commits: "纵轴是每天提交次数，虚线是本窗口均值；空档日按 0 计。",
  count: "纵轴是当天账本记录条数。任务还没有 diff 行数时按记录频次绘制，写入改动行数后会自动切换为改动强度。",
  impact: "纵轴是单条任务的改动强度：新增行数 + 3 × 文件数；虚线是本窗口均值。",
};

export function ProgressTrendChart({ entries, commits, projectId }: { entries: LedgerEntry[]; commits: CommitInfo[]; projectId: string }) {
  const [override, setOverride] = useState<ChartMode | null>(null);
  const mode: ChartMode = override ?? automaticMode(entries, commits);
  const metric = chartMetric(entries);
  const series = useMemo(() => buildSeries(mode, metric, entries, commits), [mode, metric, entries, commits]);
  const n = series.length;

  const [view, setView] = useState<{ key: string; window: ViewWindow }>({ key: "", window: defaultWindow(0) });
  const key = `${projectId}|${mode}|${n}`;
  // The window starts over whenever the project, the mode or the number of points changes.
  const win = view.key === key ? view.window : defaultWindow(n);
  const setWin = (w: ViewWindow) => setView({ key, window: w });
  const latest = useLatest({ win, n, key });

  const light = typeof document !== "undefined" && document.documentElement.dataset.theme === "light";
  const colors = light ? palettes.light : palettes.dark;
  const kind = mode === "commits" ? "commits" : metric;
  const movable = canMove(win, n);
  const visible = series.slice(win.start, win.start + win.size);

  const chartRef = useRef<HTMLDivElement>(null);
  // Wheel listeners must be active ones, or the page would scroll under the chart.
  useEffect(() => {
    const el = chartRef.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      const { win: w, n: count, key: k } = latest.current;
      if (count === 0) return;
      e.preventDefault();
      const down = e.deltaY > 0;
      if (e.shiftKey) {
        setView({ key: k, window: panWindow(w, down ? 1 : -1, count) });
        return;
      }
      const rect = el.getBoundingClientRect();
      const anchor = rect.width > 0 ? Math.min(1, Math.max(0, (e.clientX - rect.left) / rect.width)) : 0.5;
      setView({ key: k, window: zoomWindow(w, down ? 1.18 : 0.85, anchor, count) });
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, [latest, mode]);

  const drag = useRef<{ x: number; start: number } | null>(null);
  const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || !movable) return;
    drag.current = { x: e.clientX, start: win.start };
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };
  const onPointerMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d) return;
    const width = e.currentTarget.getBoundingClientRect().width;
    setWin({ start: dragChart(d.start, d.x, e.clientX, win.size, width, n), size: win.size });
  };
  const endDrag = () => (drag.current = null);

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (n === 0) return;
    let next: ViewWindow | null = null;
    if (e.key === "+" || e.key === "=" || e.key === "PageUp") next = zoomWindow(win, 0.8, 0.5, n);
    else if (e.key === "-" || e.key === "PageDown") next = zoomWindow(win, 1.25, 0.5, n);
    else if (e.key === "ArrowLeft") next = panWindow(win, -1, n);
    else if (e.key === "ArrowRight") next = panWindow(win, 1, n);
    else if (e.key === "0" || e.key === "Home") next = defaultWindow(n);
    else if (e.key === "End") next = windowAtEnd(win, n);
    if (next) {
      e.preventDefault();
      setWin(next);
    }
  };

  const peak = visible.reduce((m, p) => Math.max(m, p.impact), 0);
  const mean = meanImpact(visible);
  const peakAt = peakIndex(visible);
  const domain = xDomain(visible);
  const tickFormat = xTickFormatter(visible);
  const gradientId = `trend-fill-${light ? "l" : "d"}`;

  return (
    <div className="panel trend-card">
      <div className="panel-head">
        <div className="panel-title" data-tip={titles[kind][1]}>
          {titles[kind][0]}
          <span className="trend-summary">{n > 0 ? headSummary(mode, metric, series) : ""}</span>
        </div>
        <div className="trend-modes">
          <button className={`chip-btn${mode === "task" ? " active" : ""}`} onClick={() => setOverride("task")}>
            变更记录
          </button>
          <button className={`chip-btn${mode === "commits" ? " active" : ""}`} onClick={() => setOverride("commits")}>
            Git 提交
          </button>
        </div>
        <div className="trend-zoom">
          <button className="icon-btn" aria-label="缩小：显示更多点" data-tip="缩小：显示更多点" disabled={n === 0 || win.size >= n} onClick={() => setWin(zoomWindow(win, 1.5, 0.5, n))}>
            <ZoomOut size={14} />
          </button>
          <button className="icon-btn" aria-label="放大：显示更少点" data-tip="放大：显示更少点" disabled={n === 0 || win.size <= Math.min(5, n)} onClick={() => setWin(zoomWindow(win, 0.67, 0.5, n))}>
            <ZoomIn size={14} />
          </button>
          <button className="icon-btn" aria-label="恢复默认：最近 60 个事件" data-tip="恢复默认：最近 60 个事件" onClick={() => setWin(defaultWindow(n))}>
            <RotateCcw size={14} />
          </button>
        </div>
      </div>
      <div className="panel-body">
        {mode === "empty" || visible.length === 0 ? (
          <div className="trend-empty muted">还没有账本记录或 Git 提交。注入契约并完成一次任务后，这里会自动出现趋势。</div>
        ) : (
          <>
            <div
              ref={chartRef}
              className={`trend-chart${movable ? " movable" : ""}`}
              tabIndex={0}
              data-tip={movable ? "按住拖拽平移 · 滚轮缩放 · 双击复位" : "滚轮缩放 · 双击复位"}
              onKeyDown={onKeyDown}
              onPointerDown={onPointerDown}
              onPointerMove={onPointerMove}
              onPointerUp={endDrag}
              onPointerCancel={endDrag}
              onDoubleClick={() => setWin(defaultWindow(n))}
            >
              {movable && (
                <span className="trend-drag-hint">
                  <Hand size={11} /> 按住拖拽
                </span>
              )}
              <ResponsiveContainer width="100%" height={250}>
                <AreaChart data={visible} margin={{ top: 12, right: 14, bottom: 0, left: 0 }}>
                  <defs>
                    <linearGradient id={gradientId} x1="0" y1="0" x2="0" y2="1">
                      <stop offset="0%" stopColor={colors.area} stopOpacity={colors.areaTop} />
                      <stop offset="55%" stopColor={colors.area} stopOpacity={colors.areaMid} />
                      <stop offset="100%" stopColor={colors.area} stopOpacity={0} />
                    </linearGradient>
                  </defs>
                  <CartesianGrid vertical={false} strokeDasharray="3 4" stroke={colors.grid} />
                  <XAxis
                    dataKey="t"
                    type="number"
                    scale="time"
                    domain={domain}
                    tickCount={6}
                    minTickGap={56}
                    tickFormatter={tickFormat}
                    tick={{ fill: colors.axis, fontSize: 11 }}
                    stroke={colors.grid}
                  />
                  <YAxis
                    domain={[0, yTop(peak, mode, metric)]}
                    allowDecimals={false}
                    tickFormatter={yTickLabel}
                    tick={{ fill: colors.axis, fontSize: 11 }}
                    stroke={colors.grid}
                    width={40}
                  />
                  {mean > 0 && <ReferenceLine y={mean} stroke={colors.average} strokeDasharray="4 4" />}
                  <Tooltip
                    cursor={{ stroke: colors.cursor, strokeDasharray: "3 3" }}
                    content={(props) => <TrendTooltip active={props.active} point={props.payload?.[0]?.payload as ChartPoint | undefined} mode={mode} metric={metric} />}
                  />
                  <Area
                    type="monotone"
                    dataKey="impact"
                    stroke={colors.line}
                    strokeWidth={1.6}
                    fill={`url(#${gradientId})`}
                    isAnimationActive={false}
                    activeDot={{ r: 4.2, fill: colors.line, stroke: colors.dotFill }}
                    dot={(props: { cx?: number; cy?: number; index?: number }) => {
                      const i = props.index ?? 0;
                      if (props.cx == null || props.cy == null) return <g key={i} />;
                      if (i === peakAt) return <circle key={i} cx={props.cx} cy={props.cy} r={3.6} fill={colors.line} stroke={colors.line} strokeWidth={1.4} />;
                      if (visible.length > 120) return <g key={i} />;
                      return <circle key={i} cx={props.cx} cy={props.cy} r={2} fill={colors.dotFill} stroke={colors.dotStroke} strokeWidth={1} />;
                    }}
                  />
                </AreaChart>
              </ResponsiveContainer>
            </div>
            {movable && <TrendBrush series={series} win={win} onChange={setWin} lineColor={colors.brushLine} fillColor={colors.brushFill} />}
            <div className="trend-caption muted">{captions[kind]}</div>
          </>
        )}
        <div className="trend-foot muted">
          <span>{movable ? "拖拽平移 · 滚轮缩放 · 双击复位" : "全部数据已显示 · 滚轮缩放后可拖拽"}</span>
          <span className="mono">{rangeText(win, n, mode)}</span>
        </div>
      </div>
    </div>
  );
}

function TrendTooltip({ active, point, mode, metric }: { active?: boolean; point?: ChartPoint; mode: ChartMode; metric: ChartMetric }) {
  if (!active || !point) return null;
  if (mode === "commits" && point.dayCommits?.length) {
    const list = point.dayCommits;
    return (
      <div className="trend-tip">
        <strong>
          {point.label} · {list.length} 次提交
        </strong>
        {list.slice(0, 3).map((c) => (
          <div key={c.hash}>
            <span className="mono">{c.short}</span> {c.subject}
          </div>
        ))}
        {list.length > 3 && <div className="muted">另有 {list.length - 3} 次提交…</div>}
        <div className="muted">累计 {point.versions} 个版本</div>
      </div>
    );
  }
  const e = point.entry;
  if (!e) {
    return (
      <div className="trend-tip">
        <strong>{point.label}</strong>
        <div>当天 {point.impact} 条记录</div>
      </div>
    );
  }
  return (
    <div className="trend-tip">
      <strong>{e.summary || e.message || "（无摘要）"}</strong>
      <div className="muted">
        {e.agent || "未知 Agent"} · {formatDateTime(e.timestamp)}
      </div>
      <div>
        {entryKindStyle(e.kind).label}
        {e.versionTag && e.versionTag !== "unversioned" && <span className="mono"> {e.versionTag}</span>}
      </div>
      <div>
        {metric === "count"
          ? `当天 ${point.impact} 条记录`
          : `本次强度 ${point.impact} · +${point.lines} 行${point.files > 0 ? ` · ${point.files} 文件` : ""}`}
      </div>
      <div className="muted">
        累计 {point.records} 条记录 · 版本 {point.versions} 个
      </div>
    </div>
  );
}

function TrendBrush({
  series,
  win,
  onChange,
  lineColor,
  fillColor,
}: {
  series: ChartPoint[];
  win: ViewWindow;
  onChange: (w: ViewWindow) => void;
  lineColor: string;
  fillColor: string;
}) {
  const n = series.length;
  const spark = useMemo(() => sparkline(series), [series]);
  const drag = useRef<{ kind: BrushDrag; x: number; window: ViewWindow } | null>(null);
  const left = (win.start / n) * 100;
  const width = Math.max(1.5, (win.size / n) * 100);

  const position = (el: HTMLElement, clientX: number) => {
    const r = el.getBoundingClientRect();
    return { p: r.width > 0 ? Math.min(1, Math.max(0, (clientX - r.left) / r.width)) : 0, width: r.width };
  };
  const onDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || n <= 1) return;
    const { p, width: w } = position(e.currentTarget, e.clientX);
    const press = brushPress(win, n, p, w);
    drag.current = { kind: press.drag, x: e.clientX, window: press.window };
    if (press.window !== win) onChange(press.window);
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };
  const onMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d) return;
    const { p, width: w } = position(e.currentTarget, e.clientX);
    if (d.kind === "pan") onChange({ start: brushPan(d.window.start, d.x, e.clientX, w, d.window.size, n), size: d.window.size });
    else onChange(brushEdge(win, d.kind, p, n));
  };
  const onUp = () => (drag.current = null);

  return (
    <div className="trend-brush" data-tip="拖拽窗口平移 · 拖两端调整范围 · 点击空白处跳转" onPointerDown={onDown} onPointerMove={onMove} onPointerUp={onUp} onPointerCancel={onUp}>
      <svg viewBox="0 0 1000 34" preserveAspectRatio="none" width="100%" height="34">
        <defs>
          <linearGradient id="trend-brush-fill" x1="0" y1="0" x2="0" y2="1">
            <stop offset="0%" stopColor={fillColor} stopOpacity={0.2} />
            <stop offset="100%" stopColor={fillColor} stopOpacity={0} />
          </linearGradient>
        </defs>
        <polygon points={spark.area} fill="url(#trend-brush-fill)" />
        <polyline points={spark.line} fill="none" stroke={lineColor} strokeWidth={1.2} vectorEffect="non-scaling-stroke" />
      </svg>
      <div className="trend-brush-window" style={{ left: `${left}%`, width: `${width}%` }}>
        <span className="grip left" />
        <span className="grip right" />
      </div>
    </div>
  );
}
