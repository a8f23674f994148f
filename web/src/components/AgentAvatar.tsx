import { agentFallbackColor, agentLogoTable, agentMonogram, isLightColor } from "../lib/avatar";

// Badges are our own marks: the agent's colour with its monogram (or our own drawing),
// never a maker's logo. The drawing goes through an <img> data URL, never innerHTML.
export function AgentAvatar({ id, name, size = 30 }: { id: string; name: string; size?: number }) {
  const row = agentLogoTable[id];
  const color = row?.color ?? agentFallbackColor(id ?? "");
  const fontSize = Math.max(9, Math.round(size * 0.34));
  if (row?.svg) {
    return (
      <span
        className="agent-avatar has-logo"
        aria-hidden="true"
        style={{ width: size, height: size, ["--logo-scale" as string]: `${row.scale ?? 64}%` }}
      >
        <img alt="" src={`data:image/svg+xml;charset=utf-8,${encodeURIComponent(row.svg)}`} />
      </span>
    );
  }
  const light = isLightColor(color);
  return (
    <span
      className={`agent-avatar${light ? " logo-invert" : ""}`}
      aria-hidden="true"
      style={{
        width: size,
        height: size,
        fontSize,
        color,
        background: `linear-gradient(140deg, ${color}26, ${color}0d)`,
        borderColor: `${color}40`,
      }}
    >
      {agentMonogram(name || id)}
    </span>
  );
}
