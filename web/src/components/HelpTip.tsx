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
        title="点击查看说明"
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
