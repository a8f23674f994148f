import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { listen } from "../api/bridge";
import { api } from "../api/native";
import { normalizeSnapshot } from "../api/snapshot";
import type { Snapshot } from "../api/types";
import { StripGesture, wheelUnfolds } from "./gestures";
import { IslandPanel } from "./IslandPanel";
import { openNotes, stripTitle } from "./notes";
import "./widget.css";

// The widget window's whole view: a strip at the top edge of the screen that unfolds
// into the quick-note panel. The window's size is the native side's; the page only
// says folded or unfolded.
export function DesktopWidget() {
  const [snapshot, setSnapshot] = useState<Snapshot | null>(null);
  const [expanded, setExpanded] = useState(false);
  const expandedRef = useRef(false);
  const alive = useRef(true);
  const gesture = useRef(new StripGesture()).current;

  // Loads may overlap; whichever answer arrives last stays. A failed load keeps the
  // last snapshot.
  const load = useCallback(() => {
    api
      .snapshot()
      .then((s) => {
        if (alive.current) setSnapshot(normalizeSnapshot(s));
      })
      .catch(() => {});
  }, []);

  const setOpen = useCallback((next: boolean) => {
    if (expandedRef.current === next) return;
    expandedRef.current = next;
    setExpanded(next);
    api.setWidgetExpanded(next).catch(() => {});
  }, []);

  useEffect(() => {
    alive.current = true;
    api.setWidgetExpanded(false).catch(() => {});
    load();
    let unlisten: (() => void) | null = null;
    let gone = false;
    listen("ledger-changed", () => load())
      .then((u) => {
        if (gone) u();
        else unlisten = u;
      })
      .catch(() => {});
    return () => {
      gone = true;
      alive.current = false;
      unlisten?.();
    };
  }, [load]);

  const notes = useMemo(() => openNotes(snapshot?.entries), [snapshot]);

  return (
    <div
      className={`island-shell${expanded ? " expanded" : ""}`}
      onPointerDownCapture={() => gesture.reset()}
      onClickCapture={(e) => {
        // The click that ends an unfolding drag may land on the panel that replaced the
        // strip; it belongs to the drag and must not act again.
        if (!gesture.click()) {
          e.stopPropagation();
          e.preventDefault();
        }
      }}
    >
      {expanded ? (
        <IslandPanel notes={notes} reload={load} onFold={() => setOpen(false)} />
      ) : (
        <div
          className={`island-strip${notes.length ? " has-notes" : ""}`}
          data-tip={stripTitle(notes.length)}
          role="button"
          aria-label={stripTitle(notes.length)}
          onPointerDown={(e) => {
            gesture.press(e.clientY);
            e.currentTarget.setPointerCapture?.(e.pointerId);
          }}
          onPointerMove={(e) => {
            if (gesture.move(e.clientY)) setOpen(true);
          }}
          onPointerUp={() => gesture.release()}
          onPointerCancel={() => gesture.release()}
          onClick={() => setOpen(true)}
          onWheel={(e) => {
            if (wheelUnfolds(e.deltaY)) setOpen(true);
          }}
        />
      )}
    </div>
  );
}
