// Keeps the chat body at its end while the user reads the end, and leaves it where it is
// once they scroll up to read something older. Only the rows near the view are drawn
// (see chatWindow.ts); a row drawn above the view, or one that grows there, would push
// the text the reader is looking at, so the first row in view is held in its place by
// hand — the same in every engine, which is why the browser's own anchoring is off.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { FOLLOW_SLACK_PX, isNearBottom } from "./chatStream";
import { droppedFromFront, nextRange, openingRange, RowHeights, type RowRange } from "./chatWindow";

/** The view's height before the body has been laid out (a first render, or no layout). */
const UNLAID_VIEW_PX = 800;

/** Re-ranges one commit may cause before the rest waits for the next frame. */
const SETTLE_PASSES = 6;

/** While a history opens, one task stops drawing rows after this long and leaves the
 * rest to the next one. */
const OPEN_BUDGET_MS = 4;

function sameRange(a: RowRange, b: RowRange) {
  return a.start === b.start && a.end === b.end;
}

/** `texts` are the messages' texts, in order; `count` is what is shown below them too
 * (a prompt sent from elsewhere): a change of it while following scrolls down again, also
 * after the late layouts (Markdown, fonts) of the next 80, 240 and 600 ms. */
export function useChatScroll(texts: readonly string[], count: number, loading: boolean) {
  const body = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const following = useRef(true);
  const lastTop = useRef(0);
  const [away, setAway] = useState(false);
  // One cache for the panel's life: its heights change outside render (measured after a
  // commit), and render reads them only for rows not drawn, whose heights do not change.
  const [heights] = useState(() => new RowHeights());
  const rows = useRef(new Map<number, HTMLElement>());
  const anchor = useRef<{ index: number; offset: number } | null>(null);
  const [range, setRange] = useState<RowRange>({ start: 0, end: 0 });
  const shown = useRef(range);
  const textsNow = useRef(texts);
  const rowObserver = useRef<ResizeObserver | null>(null);
  const passes = useRef(0);
  const stepTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // A history being read opens at its end a few rows per task, hidden until they fill
  // the view: drawing the whole view's Markdown in the task that brought the history
  // would hold the page for more than a frame, and a half-filled view would flash.
  const opening = useRef(loading);
  const [hidden, setHidden] = useState(loading);
  const openTask = useRef<number | null>(null);
  // A jump draws its rows in the click's task and leaves their layout to the frame that
  // paints them: measuring them in the click would lay the page out there too, and the
  // two together take more than a frame.
  const settleInFrame = useRef(false);

  const toBottom = useCallback(() => {
    const el = body.current;
    if (!el) return;
    el.scrollTop = el.scrollHeight;
    lastTop.current = el.scrollTop;
  }, []);

  /** The next rows to draw for the view as it is now. */
  const wanted = useCallback(() => {
    const el = body.current;
    const offsets = heights.offsets(textsNow.current);
    const view = el?.clientHeight || UNLAID_VIEW_PX;
    const opened = opening.current ? openingRange(offsets, shown.current, view) : null;
    if (opened) return { range: opened, urgent: false };
    const top = el && list.current ? el.scrollTop - list.current.offsetTop : 0;
    return nextRange(offsets, shown.current, top, view, following.current);
  }, [heights]);

  // The overscan is filled a step per task until nothing changes.
  const stepLater = useCallback(() => {
    if (stepTimer.current !== null) return;
    stepTimer.current = setTimeout(() => {
      stepTimer.current = null;
      const { range: next } = wanted();
      if (sameRange(next, shown.current)) return;
      if (!opening.current) {
        setRange(next);
        return;
      }
      // Drawn here and now, so the budget counts from this task's start.
      openTask.current = performance.now();
      flushSync(() => setRange(next));
    }, 0);
  }, [wanted]);
  useEffect(
    () => () => {
      if (stepTimer.current !== null) clearTimeout(stepTimer.current);
    },
    [],
  );

  const measure = useCallback(() => {
    let changed = false;
    for (const [i, node] of rows.current) {
      const text = textsNow.current[i];
      if (text !== undefined && heights.set(i, text, node.getBoundingClientRect().height)) changed = true;
    }
    return changed;
  }, [heights]);

  // The first drawn row that reaches into the view, and how far its top is from the
  // view's top: after a change above it, that distance is put back.
  const noteAnchor = useCallback(() => {
    const el = body.current;
    if (!el) return;
    let best: { index: number; offset: number } | null = null;
    for (const [i, node] of rows.current) {
      const top = node.offsetTop;
      if (top + node.offsetHeight > el.scrollTop && (!best || i < best.index)) best = { index: i, offset: top - el.scrollTop };
    }
    anchor.current = best;
  }, []);

  const holdPlace = useCallback(() => {
    const el = body.current;
    if (!el) return;
    // A scroll whose event has not come yet (it comes with the next frame) is the reader's
    // move after the place was noted: it is kept, not put back.
    const unheard = el.scrollTop - lastTop.current;
    if (following.current) {
      // A move up away from the end is for its own event to judge; the browser pulling a
      // shortened list up to its end is none.
      if (unheard < -1 && !isNearBottom(el.scrollTop, el.scrollHeight, el.clientHeight, FOLLOW_SLACK_PX)) return;
      toBottom();
      return;
    }
    let a = anchor.current;
    const node = a ? rows.current.get(a.index) : undefined;
    if (!a || !node) return;
    if (Math.abs(unheard) >= 1) anchor.current = a = { index: a.index, offset: a.offset - unheard };
    const want = node.offsetTop - a.offset;
    if (Math.abs(el.scrollTop - want) >= 1) el.scrollTop = want;
    lastTop.current = el.scrollTop;
  }, [toBottom]);

  const syncRows = useCallback(() => {
    const seen = new Map<number, HTMLElement>();
    for (const child of Array.from(list.current?.children ?? [])) {
      const node = child as HTMLElement;
      const i = Number(node.dataset.index);
      seen.set(i, node);
      if (rows.current.get(i) !== node) rowObserver.current?.observe(node);
    }
    for (const [i, node] of rows.current) if (seen.get(i) !== node) rowObserver.current?.unobserve(node);
    rows.current = seen;
  }, []);

  const jump = useCallback(() => {
    following.current = true;
    setAway(false);
    toBottom();
    const { range: next, urgent } = wanted();
    if (urgent) {
      settleInFrame.current = typeof requestAnimationFrame !== "undefined" && typeof ResizeObserver !== "undefined";
      flushSync(() => setRange(next));
      if (settleInFrame.current) return;
    } else if (!sameRange(next, shown.current)) stepLater();
    toBottom();
  }, [toBottom, wanted, stepLater]);

  // Only a move up by the user stops following: a scroll the panel made itself, or the
  // content growing under a still body, never does. A scroll that uncovers rows not yet
  // drawn draws them before the frame is painted.
  useEffect(() => {
    const el = body.current;
    if (!el) return;
    const onScroll = () => {
      const near = isNearBottom(el.scrollTop, el.scrollHeight, el.clientHeight, FOLLOW_SLACK_PX);
      if (near) following.current = true;
      else if (el.scrollTop < lastTop.current - 1) following.current = false;
      lastTop.current = el.scrollTop;
      setAway(!following.current);
      noteAnchor();
      const { range: next, urgent } = wanted();
      if (urgent) flushSync(() => setRange(next));
      else if (!sameRange(next, shown.current)) stepLater();
    };
    el.addEventListener("scroll", onScroll, { passive: true });
    return () => el.removeEventListener("scroll", onScroll);
  }, [noteAnchor, wanted, stepLater]);

  // Streamed text, tool output, a late image or font and a resized window change sizes
  // without a scroll event; the observers run after layout and before paint, so the
  // place is put back before anything is seen.
  useEffect(() => {
    const el = body.current;
    const inner = content.current;
    if (!el || !inner || typeof ResizeObserver === "undefined") return;
    const resized = () => {
      measure();
      holdPlace();
      const { range: next, urgent } = wanted();
      if (urgent) setRange(next);
      else if (!sameRange(next, shown.current)) stepLater();
    };
    const observer = new ResizeObserver(resized);
    observer.observe(el);
    observer.observe(inner);
    rowObserver.current = observer;
    for (const node of rows.current.values()) observer.observe(node);
    return () => {
      observer.disconnect();
      rowObserver.current = null;
    };
  }, [measure, holdPlace, wanted, stepLater]);

  // After the drawn rows or the texts change: measure what was drawn, put the place back,
  // and draw what the view still lacks — in the same task, so no frame shows a gap or a
  // jump. Later changes of size come through the observer.
  useLayoutEffect(() => {
    // A history read again may have lost its oldest rows: the heights and the row being
    // read move with their messages, not with their places in the list.
    const lost = textsNow.current === texts ? 0 : droppedFromFront(textsNow.current, texts);
    shown.current = range;
    textsNow.current = texts;
    if (lost > 0) {
      heights.shift(lost);
      if (anchor.current) anchor.current = { ...anchor.current, index: anchor.current.index - lost };
      // The drawn rows move with them; the place is put back once they are drawn.
      setRange({ start: Math.max(0, range.start - lost), end: Math.max(0, range.end - lost) });
      return;
    }
    syncRows();
    if (settleInFrame.current) {
      // Before the next paint and after nothing else: the rows of a jump are measured, the
      // end put back in view and any row the view still lacks drawn, all in that frame.
      const frame = requestAnimationFrame(() => {
        settleInFrame.current = false;
        measure();
        holdPlace();
        const { range: next, urgent } = wanted();
        if (urgent) flushSync(() => setRange(next));
        else if (!sameRange(next, shown.current)) stepLater();
      });
      return () => {
        cancelAnimationFrame(frame);
        settleInFrame.current = false;
      };
    }
    // An empty list has no place to keep, and asking for its layout now would only lay
    // out a panel that is still being opened.
    if (!texts.length) {
      if (!loading && opening.current) {
        opening.current = false;
        setHidden(false);
      }
      return;
    }
    measure();
    holdPlace();
    if (opening.current) {
      const view = body.current?.clientHeight ?? 0;
      const opened = openingRange(heights.offsets(texts), range, view || UNLAID_VIEW_PX);
      if (opened) {
        // The task that brought the history has rendered the panel already: the rows
        // start in a task of their own. A body not laid out yet has no layout to spread
        // over tasks; its rows cost next to nothing until it is shown.
        const started = openTask.current;
        if (!view || (started !== null && performance.now() - started < OPEN_BUDGET_MS)) setRange(opened);
        else stepLater();
        return;
      }
      opening.current = false;
      openTask.current = null;
      setHidden(false);
    }
    const { range: next, urgent } = wanted();
    if (sameRange(next, range)) return;
    // Rows missing from the view are drawn before this frame is painted; the rest of the
    // overscan waits for tasks of its own, so no one task draws them all.
    if (!urgent) {
      stepLater();
      return;
    }
    if (passes.current < SETTLE_PASSES) {
      if (passes.current++ === 0) requestAnimationFrame(() => (passes.current = 0));
      setRange(next);
      return;
    }
    const frame = requestAnimationFrame(() => setRange(wanted().range));
    return () => cancelAnimationFrame(frame);
  }, [range, texts, loading, heights, syncRows, measure, holdPlace, wanted, stepLater]);

  useLayoutEffect(() => {
    if (loading || !following.current) return;
    toBottom();
    const frame = requestAnimationFrame(() => following.current && toBottom());
    const timers = [80, 240, 600].map((ms) => setTimeout(() => following.current && toBottom(), ms));
    return () => {
      cancelAnimationFrame(frame);
      timers.forEach(clearTimeout);
    };
  }, [count, loading, toBottom]);

  const offsets = heights.offsets(texts);
  const start = Math.min(range.start, texts.length);
  const end = Math.min(range.end, texts.length);
  return {
    bodyRef: body,
    contentRef: content,
    listRef: list,
    away,
    hidden,
    jumpToEnd: jump,
    start,
    end,
    before: offsets[start],
    after: offsets[texts.length] - offsets[end],
  };
}
