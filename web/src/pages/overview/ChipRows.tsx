import { Children, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { splitChipRows } from "./model";

// Chips in one row when they fit, else in two rows split by splitChipRows; measured
// again whenever the container or the chips change size.
export function ChipRows({ children }: { children: ReactNode }) {
  const items = Children.toArray(children);
  const box = useRef<HTMLDivElement>(null);
  const [first, setFirst] = useState(items.length);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => {
      const chips = Array.from(el.querySelectorAll<HTMLElement>(":scope > .chip-row > *"));
      const widths = chips.map((c) => c.getBoundingClientRect().width);
      setFirst(splitChipRows(widths, el.clientWidth));
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    el.querySelectorAll(":scope > .chip-row > *").forEach((c) => observer.observe(c));
    return () => observer.disconnect();
  }, [items.length, children]);
  const k = Math.min(first, items.length);
  return (
    <div className="pc-chips" ref={box}>
      <div className="chip-row">{items.slice(0, k)}</div>
      {k < items.length && <div className="chip-row">{items.slice(k)}</div>}
    </div>
  );
}
