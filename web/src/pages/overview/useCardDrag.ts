// Long-press drag of overview cards: 220 ms press (cancelled by 8 px of movement),
// then a ghost follows the pointer and the cards slide to the order under it.

import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { useLatest } from "../../lib/useLatest";
import { insertionIndex, moveItem, type Rect } from "./model";

const PRESS_MS = 220;
const MOVE_CANCEL = 8;
const NO_DRAG = "button, a, input, textarea, select, [contenteditable], [data-no-drag]";

interface Drag {
  id: string;
  ghost: HTMLElement;
  offsetX: number;
  offsetY: number;
  rects: Rect[];
  ids: string[];
  startOrder: string[];
}

export function useCardDrag(
  gridRef: React.RefObject<HTMLDivElement | null>,
  enabled: boolean,
  order: string[],
  onDrop: (order: string[]) => void,
) {
  const [liveOrder, setLiveOrder] = useState<string[] | null>(null);
  const [draggingId, setDraggingId] = useState("");
  const press = useRef<{ timer: ReturnType<typeof setTimeout>; x: number; y: number; pointerId: number; card: HTMLElement } | null>(null);
  const drag = useRef<Drag | null>(null);
  const swallowUntil = useRef(0);
  const positions = useRef(new Map<string, DOMRect>());
  const orderRef = useLatest(liveOrder ?? order);
  const dropRef = useLatest(onDrop);

  const measure = useCallback(() => {
    const d = drag.current;
    const grid = gridRef.current;
    if (!d || !grid) return;
    const cards = Array.from(grid.querySelectorAll<HTMLElement>("[data-project-id]"));
    d.ids = cards.map((c) => c.dataset.projectId!);
    d.rects = cards.map((c) => {
      const r = c.getBoundingClientRect();
      return { top: r.top, left: r.left, width: r.width, height: r.height };
    });
  }, [gridRef]);

  // Slide cards from their previous places whenever the live order changes.
  useLayoutEffect(() => {
    const grid = gridRef.current;
    if (!grid) return;
    const cards = Array.from(grid.querySelectorAll<HTMLElement>("[data-project-id]"));
    const next = new Map<string, DOMRect>();
    for (const c of cards) {
      const id = c.dataset.projectId!;
      const now = c.getBoundingClientRect();
      next.set(id, now);
      const before = positions.current.get(id);
      if (!before || !drag.current) continue;
      const dx = before.left - now.left;
      const dy = before.top - now.top;
      if (Math.abs(dx) < 0.5 && Math.abs(dy) < 0.5) continue;
      c.animate?.([{ transform: `translate(${dx}px, ${dy}px)` }, { transform: "none" }], {
        duration: 190,
        easing: "cubic-bezier(0.2, 0, 0, 1)",
      });
    }
    positions.current = next;
  }, [liveOrder, gridRef]);

  const cancelPress = () => {
    if (press.current) clearTimeout(press.current.timer);
    press.current = null;
  };

  const finish = useCallback(
    (commit: boolean) => {
      const d = drag.current;
      if (!d) return;
      const final = commit ? orderRef.current : d.startOrder;
      const card = gridRef.current?.querySelector<HTMLElement>(`[data-project-id="${CSS.escape(d.id)}"]`);
      if (commit) {
        dropRef.current(final);
        if (card) {
          const r = card.getBoundingClientRect();
          d.ghost.style.transition = "transform 170ms ease";
          d.ghost.style.transform = `translate(${r.left}px, ${r.top}px) scale(1)`;
        }
      } else {
        setLiveOrder(d.startOrder);
        d.ghost.style.transition = "opacity 120ms ease";
        d.ghost.style.opacity = "0";
      }
      const ghost = d.ghost;
      setTimeout(
        () => {
          ghost.remove();
          document.body.classList.remove("pm-overview-dragging");
          setLiveOrder(null);
          setDraggingId("");
        },
        commit ? 180 : 130,
      );
      drag.current = null;
      swallowUntil.current = Date.now() + 300;
    },
    [gridRef, orderRef, dropRef],
  );

  const start = useCallback(
    (card: HTMLElement, x: number, y: number, pointerId: number) => {
      const id = card.dataset.projectId!;
      const r = card.getBoundingClientRect();
      const ghost = card.cloneNode(true) as HTMLElement;
      ghost.removeAttribute("data-project-id");
      ghost.removeAttribute("role");
      ghost.removeAttribute("tabindex");
      ghost.removeAttribute("title");
      ghost.removeAttribute("aria-label");
      ghost.setAttribute("aria-hidden", "true");
      ghost.querySelectorAll("button, a, input, [tabindex]").forEach((el) => el.setAttribute("tabindex", "-1"));
      ghost.className = "project-card project-drag-ghost";
      Object.assign(ghost.style, {
        position: "fixed",
        top: "0",
        left: "0",
        width: `${r.width}px`,
        height: `${r.height}px`,
        margin: "0",
        zIndex: "1200",
        pointerEvents: "none",
        transform: `translate(${r.left}px, ${r.top}px) scale(1.03)`,
      });
      document.body.appendChild(ghost);
      document.body.classList.add("pm-overview-dragging");
      window.getSelection()?.removeAllRanges();
      try {
        card.setPointerCapture?.(pointerId);
      } catch {
        /* the pointer may already be gone */
      }
      drag.current = { id, ghost, offsetX: x - r.left, offsetY: y - r.top, rects: [], ids: [], startOrder: [...orderRef.current] };
      measure();
      setDraggingId(id);
      setLiveOrder([...orderRef.current]);
    },
    [measure, orderRef],
  );

  useEffect(() => {
    const onMove = (e: PointerEvent) => {
      const p = press.current;
      if (p && e.pointerId === p.pointerId && Math.hypot(e.clientX - p.x, e.clientY - p.y) > MOVE_CANCEL) cancelPress();
      const d = drag.current;
      if (!d) return;
      d.ghost.style.transform = `translate(${e.clientX - d.offsetX}px, ${e.clientY - d.offsetY}px) scale(1.03)`;
      const from = d.ids.indexOf(d.id);
      if (from < 0) return;
      const to = insertionIndex(d.rects, e.clientX, e.clientY, from);
      const current = orderRef.current;
      const next = moveItem(current, current.indexOf(d.id), Math.min(to, current.length - 1));
      if (next.join("\n") !== current.join("\n")) setLiveOrder(next);
    };
    const onUp = () => {
      cancelPress();
      if (drag.current) finish(true);
    };
    const onCancel = () => {
      cancelPress();
      if (drag.current) finish(false);
    };
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && onCancel();
    const onRemeasure = () => drag.current && measure();
    const onContext = (e: Event) => (press.current || drag.current) && e.preventDefault();
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
    window.addEventListener("pointercancel", onCancel);
    window.addEventListener("blur", onCancel);
    window.addEventListener("keydown", onKey);
    window.addEventListener("resize", onRemeasure);
    window.addEventListener("scroll", onRemeasure, true);
    window.addEventListener("contextmenu", onContext);
    return () => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
      window.removeEventListener("pointercancel", onCancel);
      window.removeEventListener("blur", onCancel);
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("resize", onRemeasure);
      window.removeEventListener("scroll", onRemeasure, true);
      window.removeEventListener("contextmenu", onContext);
      cancelPress();
      drag.current?.ghost.remove();
      drag.current = null;
      document.body.classList.remove("pm-overview-dragging");
    };
  }, [finish, measure, orderRef]);

  const onPointerDown = (e: React.PointerEvent) => {
    if (!enabled || !e.isPrimary || (e.pointerType === "mouse" && e.button !== 0)) return;
    const target = e.target as HTMLElement;
    if (target.closest(NO_DRAG)) return;
    const card = target.closest<HTMLElement>("[data-project-id]");
    if (!card) return;
    cancelPress();
    const { clientX, clientY, pointerId } = e;
    press.current = {
      x: clientX,
      y: clientY,
      pointerId,
      card,
      timer: setTimeout(() => {
        press.current = null;
        start(card, clientX, clientY, pointerId);
      }, PRESS_MS),
    };
  };

  const onClickCapture = (e: React.MouseEvent) => {
    if (Date.now() < swallowUntil.current) {
      e.stopPropagation();
      e.preventDefault();
    }
  };

  return { liveOrder, draggingId, onPointerDown, onClickCapture };
}
