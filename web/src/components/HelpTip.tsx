import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import { createPortal } from "react-dom";

/** Where the card goes: below the marker, or above it when the window's bottom is near. */
export function helpCardPosition(marker: { left: number; top: number; bottom: number; width: number }, win: { width: number; height: number }) {
  const width = Math.min(300, win.width - 24);
  const centre = marker.left + marker.width / 2;
  const left = Math.max(12, Math.min(centre - width / 2, win.width - width - 12));
  const below = marker.bottom + 8;
  const top = win.height - below < 120 ? Math.max(12, marker.top - 128) : below;
  return { left, top, width };
}

export function HelpTip({ text }: { text: string }) {
  const [open, setOpen] = useState(false);
  const [style, setStyle] = useState<CSSProperties>({});
  const marker = useRef<HTMLSpanElement>(null);

  useLayoutEffect(() => {
    if (!open || !marker.current) return;
    const r = marker.current.getBoundingClientRect();
    const pos = helpCardPosition(r, { width: window.innerWidth, height: window.innerHeight });
    setStyle({ position: "fixed", left: pos.left, top: pos.top, width: pos.width, zIndex: 2000 });
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const close = () => setOpen(false);
    // Capture phase, so a press on anything else closes the card before it acts.
    const onDown = (e: PointerEvent) => {
      if (marker.current && marker.current.contains(e.target as Node)) return;
      close();
    };
    window.addEventListener("pointerdown", onDown, true);
    window.addEventListener("resize", close);
    window.addEventListener("scroll", close, true);
    return () => {
      window.removeEventListener("pointerdown", onDown, true);
      window.removeEventListener("resize", close);
      window.removeEventListener("scroll", close, true);
    };
  }, [open]);

  return (
    <>
      <span
        ref={marker}
        className={`help-tip${open ? " open" : ""}`}
        role="button"
        tabIndex={0}
        aria-label={text}
        data-tip="点击查看说明"
        onClick={(e) => {
          e.stopPropagation();
          setOpen((o) => !o);
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter" || e.key === " ") {
            e.preventDefault();
            setOpen((o) => !o);
          }
        }}
      >
        ?
      </span>
      {open &&
        createPortal(
          <div className="help-tip-card tooltip-card" style={style} onClick={(e) => e.stopPropagation()}>
            {text}
          </div>,
          document.body,
        )}
    </>
  );
}

// How long the pointer rests on an element before its tip shows.
export const TIP_DELAY_MS = 450;

/**
 * The page's own hover tips, for every element with a `data-tip` text. The window's
 * native tooltips (from `title`) can stay on screen as blank boxes that take the next
 * click where no compositor runs; these are drawn in the page and let every click
 * through.
 */
export function TipLayer() {
  const [tip, setTip] = useState<{ text: string; marker: DOMRect } | null>(null);
  // Where the current tip goes; until it is measured it is drawn hidden.
  const [place, setPlace] = useState<{ of: object; left: number; top: number } | null>(null);
  const card = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    let target: Element | null = null;
    // Whether a tip is on screen: scrolling fires hide on every event, and a state update
    // for nothing shown would still cost the page a render each time.
    let shown = false;
    const clear = () => {
      if (!shown) return;
      shown = false;
      setTip(null);
    };
    const hide = () => {
      clearTimeout(timer);
      target = null;
      clear();
    };
    const aim = (el: Element | null) => {
      if (el === target) return;
      clearTimeout(timer);
      target = el;
      clear();
      if (!el) return;
      timer = setTimeout(() => {
        const text = el.getAttribute("data-tip");
        if (text && el.isConnected) {
          shown = true;
          setTip({ text, marker: el.getBoundingClientRect() });
        }
      }, TIP_DELAY_MS);
    };
    const tipOf = (node: EventTarget | null) => (node instanceof Element ? node.closest("[data-tip]") : null);
    const over = (e: PointerEvent) => aim(tipOf(e.target));
    const out = (e: PointerEvent) => {
      if (!e.relatedTarget) hide();
    };
    const focus = (e: FocusEvent) => {
      const el = tipOf(e.target);
      if (el && el.matches(":focus-visible")) aim(el);
    };
    const listeners: [EventTarget, string, EventListener, boolean][] = [
      [document, "pointerover", over as EventListener, true],
      [document, "pointerout", out as EventListener, true],
      [document, "pointerdown", hide, true],
      [document, "keydown", hide, true],
      [document, "focusin", focus as EventListener, true],
      [document, "focusout", hide, true],
      [window, "scroll", hide, true],
      [window, "resize", hide, false],
      [window, "blur", hide, false],
    ];
    for (const [target, name, fn, capture] of listeners) target.addEventListener(name, fn, capture);
    return () => {
      clearTimeout(timer);
      for (const [target, name, fn, capture] of listeners) target.removeEventListener(name, fn, capture);
    };
  }, []);

  // Placed once it is drawn: a short tip is centred on its element by its own width.
  useLayoutEffect(() => {
    if (!tip || !card.current) return;
    const win = { width: window.innerWidth, height: window.innerHeight };
    const width = Math.min(card.current.offsetWidth, win.width - 24);
    const m = tip.marker;
    const left = Math.max(12, Math.min(m.left + m.width / 2 - width / 2, win.width - width - 12));
    const below = m.bottom + 8;
    const top = win.height - below < 120 ? Math.max(12, m.top - card.current.offsetHeight - 8) : below;
    setPlace({ of: tip, left, top });
  }, [tip]);

  if (!tip) return null;
  const placed = place?.of === tip ? { left: place.left, top: place.top } : { left: 0, top: 0, visibility: "hidden" as const };
  return createPortal(
    <div ref={card} className="help-tip-card tooltip-card hover-tip" role="tooltip" style={{ position: "fixed", maxWidth: 300, ...placed }}>
      {tip.text}
    </div>,
    document.body,
  );
}
