import { AgentAvatar } from "../../components/AgentAvatar";
import { OptionSelect } from "../../components/OptionSelect";
import { formatRelativeTime } from "../../lib/format";
import { regionChoices, type AgentRow } from "./model";

/** The agents to choose from, by region, with "all sessions" on top. */
export function AgentRail({
  rail,
  agentId,
  sessionCount,
  region,
  hidden,
  showUndetected,
  onRegion,
  onChoose,
  onToggleUndetected,
}: {
  rail: AgentRow[];
  agentId: string;
  sessionCount: number;
  region: string;
  hidden: number;
  showUndetected: boolean;
  onRegion: (region: string) => void;
  onChoose: (agentId: string) => void;
  onToggleUndetected: () => void;
}) {
  return (
    <div className="agent-rail">
      <div className="agent-rail-head">
        Agent <span className="chip">{rail.length}</span>
        <OptionSelect
          value={region}
          title="按地区筛选 Agent"
          options={regionChoices}
          onChange={onRegion}
        />
      </div>
      <div className="agent-rail-list">
        <button className={`agent-rail-item${agentId === "all" ? " active" : ""}`} onClick={() => onChoose("all")}>
          <span className="agent-rail-text">
            <span className="agent-rail-name">全部会话</span>
          </span>
          <span className="chip">{sessionCount}</span>
        </button>
        {rail.map((r) => (
          <button
            key={r.id}
            data-agent-id={r.id}
            className={`agent-rail-item${r.id === agentId ? " active" : ""}${r.installed ? "" : " undetected"}`}
            data-tip={r.description || r.name}
            onClick={() => onChoose(r.id)}
          >
            <AgentAvatar id={r.id} name={r.name} size={26} />
            <span className="agent-rail-text">
              <span className="agent-rail-name">{r.name}</span>
              <span className="agent-rail-sub">
                {r.sessionCount > 0 ? `${r.vendor} · ${formatRelativeTime(r.lastActive)}` : r.installed ? "已安装 · 暂无会话" : "未检测到"}
              </span>
            </span>
            {r.sessionCount > 0 && <span className="chip accent">{r.sessionCount}</span>}
          </button>
        ))}
        {rail.length === 0 && <div className="muted agent-rail-sub">没有匹配的 Agent。</div>}
      </div>
      {(hidden > 0 || showUndetected) && (
        <div className="agent-rail-foot">
          <button className="btn sm ghost block" onClick={onToggleUndetected}>
            {showUndetected ? "隐藏未检测到的 Agent" : `显示未检测到的 Agent（${hidden}）`}
          </button>
        </div>
      )}
    </div>
  );
}
