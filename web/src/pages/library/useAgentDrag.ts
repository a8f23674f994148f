import { useCallback, useEffect, useRef, useState } from "react";

export interface DragState {
  agentId: string;
  x: number;
  y: number;
  target: string;
}

const targetAt = (x: number, y: number) => {
  const el = document.elementFromPoint(x, y);
  return el?.closest("[data-agent-drop]")?.getAttribute("data-agent-drop") ?? "";
};

/** Pointer drags of agent icons: nothing until the pointer moved 5 px; the release point's target decides. */
export function useAgentDrag(onDrop: (agentId: string, target: string) => void) {
  const [drag, setDrag] = useState<DragState | null>(null);
  const cleanup = useRef<(() => void) | null>(null);
  const dropRef = useRef(onDrop);
  useEffect(() => {
    dropRef.current = onDrop;
  }, [onDrop]);
  useEffect(() => () => cleanup.current?.(), []);

  const press = useCallback((e: React.PointerEvent, agentId: string) => {
    if (e.button !== 0) return;
    e.preventDefault();
    cleanup.current?.();
    const sx = e.clientX;
    const sy = e.clientY;
    let moved = false;
    const move = (ev: PointerEvent) => {
      if (!moved && Math.hypot(ev.clientX - sx, ev.clientY - sy) < 5) return;
      moved = true;
      setDrag({ agentId, x: ev.clientX, y: ev.clientY, target: targetAt(ev.clientX, ev.clientY) });
    };
    const up = (ev: PointerEvent) => {
      done();
      if (!moved) return;
      const target = targetAt(ev.clientX, ev.clientY);
      if (target) dropRef.current(agentId, target);
    };
    const done = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", done);
      cleanup.current = null;
      setDrag(null);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", done);
    cleanup.current = done;
  }, []);

  return { drag, press };
}
