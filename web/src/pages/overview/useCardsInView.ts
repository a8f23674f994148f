// How many of the overview's project cards to draw. The overview's first frame draws the
// cards that fill the window and no more: every further card is script, style and layout
// that frame would wait for, and a long list of projects holds the whole window back. The
// rest follow once that frame is on screen; from then on every card is drawn at once.

import { useEffect, useLayoutEffect, useState, type RefObject } from "react";

// A row or two at any width; the first frame adds as many rows as the window shows.
const FIRST_CARDS = 4;

export function useCardsInView(grid: RefObject<HTMLElement | null>, total: number): number {
  const [limit, setLimit] = useState(FIRST_CARDS);

  // Before the frame is drawn: while the last card drawn ends inside the window, add the
  // rows that fill it (measured on the cards already there; their layout is fresh, the
  // cards' own chip rows have just been measured).
  useLayoutEffect(() => {
    const cards = grid.current?.children;
    if (limit >= total || !cards?.length) return;
    const bottom = window.innerHeight;
    const rects = Array.from(cards, (c) => c.getBoundingClientRect());
    if (rects[rects.length - 1].bottom >= bottom) return;
    const columns = Math.max(1, rects.filter((r) => r.top === rects[0].top).length);
    const rowGap = parseFloat(getComputedStyle(grid.current!).rowGap) || 0;
    const pitch = Math.max(1, Math.min(...rects.map((r) => r.height)) + rowGap);
    const rows = Math.ceil((bottom - rects[0].top) / pitch);
    // What is measured here must be drawn in the same frame, as a layout effect's update is.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    setLimit((l) => Math.max(l + columns, columns * rows));
  }, [grid, limit, total]);

  // After it: the frame after the first has begun, so the first is on screen.
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => {
        timer = setTimeout(() => setLimit(Infinity), 0);
      });
    });
    return () => {
      cancelAnimationFrame(frame);
      if (timer !== undefined) clearTimeout(timer);
    };
  }, []);

  return limit;
}
