import { agentFallbackColor, agentLogoTable, agentMonogram, isLightColor, markSvg } from "../lib/avatar";

// Badges are our own marks: a family figure in the agent's colour, or its monogram. The
// drawing goes through an <img> data URL, never innerHTML.
export function AgentAvatar({ id, name, size = 30 }: { id: string; name: string; size?: number }) {
  const row = agentLogoTable[id];
  const svg = row ? markSvg(row) : null;
  if (row && svg) {
    // Light figures would vanish on the light theme; the style sheet darkens them there.
    const light = isLightColor(row.color);
    return (
      <span
        className={`agent-avatar has-logo${light ? " logo-invert" : ""}`}
        aria-hidden="true"
        data-mark={row.mark ?? id}
        style={{
          width: size,
          height: size,
          color: row.color,
          background: `linear-gradient(140deg, ${row.color}26, ${row.color}0d)`,
          borderColor: `${row.color}40`,
          ["--logo-scale" as string]: `${row.scale ?? 64}%`,
        }}
      >
        <img alt="" src={`data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`} />
      </span>
    );
  }
  const color = agentFallbackColor(id ?? "");
  const fontSize = Math.max(9, Math.round(size * 0.34));
  return (
    <span
      className="agent-avatar"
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
