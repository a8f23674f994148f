import { useEffect, useRef } from "react";
import type { DetectedAgent } from "../../api/types";
import { AgentAvatar } from "../../components/AgentAvatar";
import { DEFAULT_ACTIVITY, floatLane, UNASSIGNED } from "./personaModel";

interface Drift {
  x: number;
  y: number;
  tx: number;
  ty: number;
  switchAt: number;
  phase: number;
}

/**
 * The unassigned agents drifting in their zone. One animation-frame loop moves every
 * icon; it stops while the document is hidden and when the zone goes away.
 */
export function FloatZone({
  agents,
  activity,
  dragging,
  dropTarget,
  onPress,
}: {
  agents: DetectedAgent[];
  activity: Record<string, number>;
  dragging: string;
  dropTarget: string;
  onPress: (e: React.PointerEvent, agentId: string) => void;
}) {
  const zone = useRef<HTMLDivElement>(null);
  const icons = useRef(new Map<string, HTMLElement>());
  const drift = useRef(new Map<string, Drift>());
  const live = useRef({ agents, activity, dragging });
  useEffect(() => {
    live.current = { agents, activity, dragging };
  }, [agents, activity, dragging]);

  useEffect(() => {
    let frame = 0;
    let last = 0;
    const tick = (now: number) => {
      frame = requestAnimationFrame(tick);
      const box = zone.current;
      const { agents: list, activity: act, dragging: held } = live.current;
      if (!box) return;
      const step = Math.min(64, last ? now - last : 16.67) / 16.67;
      last = now;
      list.forEach((a, i) => {
        const el = icons.current.get(a.id);
        if (!el) return;
        const lane = floatLane(i, list.length, box.clientWidth, box.clientHeight);
        let d = drift.current.get(a.id);
        if (!d) {
          d = { x: 0, y: 0, tx: 0, ty: 0, switchAt: 0, phase: Math.random() * Math.PI * 2 };
          drift.current.set(a.id, d);
        }
        if (d.x === 0 && d.y === 0) {
          const cell = lane.width / Math.max(1, lane.columns);
          d.x = Math.min(lane.width, (lane.column + 0.4) * cell + Math.random() * 24);
          d.y = lane.top + Math.random() * lane.span;
          d.tx = Math.min(lane.width, (lane.column + 0.6) * cell);
          d.ty = lane.top + Math.random() * lane.span;
          d.switchAt = now + 5000 + Math.random() * 5000;
        }
        let mirrored = el.dataset.mirrored === "1";
        if (held !== a.id) {
          const dx = d.tx - d.x;
          const dy = d.ty - d.y;
          const dist = Math.hypot(dx, dy) || 1;
          if (dist < 14 || now > d.switchAt) {
            d.tx = 8 + Math.random() * lane.width;
            d.ty = lane.top + Math.random() * lane.span;
            d.switchAt = now + 5000 + Math.random() * 6000;
          }
          const lively = act[a.id] ?? DEFAULT_ACTIVITY;
          const speed = (0.28 + lively * 0.62) * step;
          const before = d.x;
          d.x += speed * (dx / dist) + Math.sin(now / 780 + d.phase) * 0.4 * lively * step;
          d.y += speed * (dy / dist) * 0.35 + Math.sin(now / 610 + d.phase * 1.7) * 0.45 * lively * step;
          d.x = Math.min(lane.width, Math.max(4, d.x));
          d.y = Math.min(lane.bottom, Math.max(lane.top - 4, d.y));
          mirrored = d.x < before;
        }
        el.style.transform = `translate(${d.x}px, ${d.y}px)`;
        el.dataset.mirrored = mirrored ? "1" : "0";
        const img = el.firstElementChild as HTMLElement | null;
        if (img) img.style.transform = mirrored ? "scaleX(-1)" : "";
      });
    };
    const start = () => {
      if (frame || document.hidden) return;
      last = 0;
      frame = requestAnimationFrame(tick);
    };
    const stop = () => {
      cancelAnimationFrame(frame);
      frame = 0;
    };
    const onVisibility = () => (document.hidden ? stop() : start());
    document.addEventListener("visibilitychange", onVisibility);
    start();
    return () => {
      stop();
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, []);

  return (
    <div ref={zone} className={`persona-float-zone${dropTarget === UNASSIGNED ? " drop-target" : ""}`} data-agent-drop={UNASSIGNED}>
      {agents.length === 0 && <div className="persona-float-empty">所有已安装 Agent 都已分配人设池。把池中的 Agent 拖回这里可恢复无人设状态。</div>}
      {agents.map((a) => (
        <div
          key={a.id}
          ref={(el) => {
            if (el) icons.current.set(a.id, el);
            else {
              icons.current.delete(a.id);
              drift.current.delete(a.id);
            }
          }}
          className={`agent-float${dragging === a.id ? " dragging" : ""}`}
          data-agent-id={a.id}
          data-tip={`${a.name} · 拖动分配到人设池`}
          onPointerDown={(e) => onPress(e, a.id)}
        >
          <span className="float-icon">
            <AgentAvatar id={a.id} name={a.name} size={32} />
          </span>
          <span className="float-name">{a.name}</span>
        </div>
      ))}
    </div>
  );
}
