// Keeps the chat body at its end while the user reads the end, and leaves it where it is
// once they scroll up to read something older.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { FOLLOW_SLACK_PX, isNearBottom } from "./chatStream";

/** `count` is the message count: a change of it while following scrolls down again, also
 * after the late layouts (Markdown, fonts) of the next 80, 240 and 600 ms. */
export function useChatScroll(count: number, loading: boolean) {
  const body = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const following = useRef(true);
  const lastTop = useRef(0);
  const [away, setAway] = useState(false);

  const toBottom = useCallback(() => {
    const el = body.current;
    if (!el) return;
    el.scrollTop = el.scrollHeight;
    lastTop.current = el.scrollTop;
  }, []);

  const jump = useCallback(() => {
    following.current = true;
    setAway(false);
    toBottom();
  }, [toBottom]);

  // Only a move up by the user stops following: a scroll the panel made itself, or the
  // content growing under a still body, never does.
  useEffect(() => {
    const el = body.current;
    if (!el) return;
    const onScroll = () => {
      const near = isNearBottom(el.scrollTop, el.scrollHeight, el.clientHeight, FOLLOW_SLACK_PX);
      if (near) following.current = true;
      else if (el.scrollTop < lastTop.current - 1) following.current = false;
      lastTop.current = el.scrollTop;
      setAway(!following.current);
    };
    el.addEventListener("scroll", onScroll, { passive: true });
    return () => el.removeEventListener("scroll", onScroll);
  }, []);

  // Streamed text, tool output and a resized window grow or shrink the content without a
  // scroll event; the observer runs after layout and before paint, so nothing flickers.
  useEffect(() => {
    const el = body.current;
    const inner = content.current;
    if (!el || !inner || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      if (following.current) toBottom();
    });
    observer.observe(el);
    observer.observe(inner);
    return () => observer.disconnect();
  }, [toBottom]);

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

  return { bodyRef: body, contentRef: content, away, jumpToEnd: jump };
}

/** How many of the oldest messages are not drawn yet. A long history is drawn from its
 * end, a batch per frame, so that opening it never holds the page for the whole list;
 * `reveal(n)` starts that over for a list of n messages. */
export function useDrawnFromEnd(first = 30, batch = 30) {
  const [hidden, setHidden] = useState(0);
  useEffect(() => {
    if (hidden <= 0) return;
    const frame = requestAnimationFrame(() => setHidden((h) => Math.max(0, h - batch)));
    return () => cancelAnimationFrame(frame);
  }, [hidden, batch]);
  const reveal = useCallback((count: number) => setHidden(Math.max(0, count - first)), [first]);
  return { hidden, reveal };
}
