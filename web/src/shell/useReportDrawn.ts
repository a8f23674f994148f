import { useEffect, useRef } from "react";
import { api } from "../api/native";

// The widget's page shares this page's web process, and with it the one thread that runs
// both pages' scripts and layouts: the window loads it once this page has drawn what the
// user opened it for (the overview, or the error in its place), so it is told then, once.
export function useReportDrawn(drawn: boolean) {
  const told = useRef(false);
  useEffect(() => {
    if (!drawn || told.current) return;
    told.current = true;
    // A frame's callbacks run before it is painted, a task queued from one after.
    requestAnimationFrame(() => setTimeout(() => void api.windowDrawn().catch(() => {}), 0));
  }, [drawn]);
}
