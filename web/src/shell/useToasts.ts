import { useCallback, useRef, useState } from "react";
import type { Notify, ToastItem } from "../components/ToastStack";

const TOAST_MS = 4000;
// A little longer than the toast's own fade, so it leaves on its own first.
const TOAST_REMOVE_MS = 4150;

export function useToasts() {
  const [toasts, setToasts] = useState<ToastItem[]>([]);
  const nextId = useRef(0);
  const notify: Notify = useCallback((kind, message, action) => {
    const id = ++nextId.current;
    setToasts((t) => [...t, { id, kind, message, action, duration: TOAST_MS }]);
    setTimeout(() => setToasts((t) => t.filter((x) => x.id !== id)), TOAST_REMOVE_MS);
  }, []);
  const closeToast = useCallback((id: number) => setToasts((t) => t.filter((x) => x.id !== id)), []);
  return { toasts, notify, closeToast };
}
