import { useCallback, useEffect, useRef, useState, type DependencyList } from "react";
import { errorText } from "../api/bridge";
import type { Notify } from "../components/ToastStack";
import { useLatest } from "./useLatest";

/**
 * Runs `load` when the component mounts and again whenever `deps` change, and hands
 * its answer to `apply`. An answer that arrives after the component unmounted, or after
 * `deps` changed and a newer load started, is dropped: a slow reply for the previous
 * project must never overwrite the current one. A failed load is toasted when `notify`
 * is given, otherwise it is dropped quietly (the page keeps what it showed). `load` gets
 * a signal that aborts when its answer would be dropped, so a load that waits first can
 * give up without calling out at all.
 */
export function useLoad<T>(load: (signal: AbortSignal) => Promise<T>, apply: (value: T) => void, deps: DependencyList, notify?: Notify) {
  const latest = useLatest({ load, apply, notify });
  useEffect(() => {
    let alive = true;
    const abort = new AbortController();
    latest.current.load(abort.signal).then(
      (value) => {
        if (alive) latest.current.apply(value);
      },
      (e: unknown) => {
        if (alive) latest.current.notify?.("error", errorText(e));
      },
    );
    return () => {
      alive = false;
      abort.abort();
    };
    // The caller's deps decide when to load again; load and apply are read fresh.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
}

/** Resolves after `ms`, or rejects at once when `signal` aborts. */
export function delay(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(resolve, ms);
    signal.addEventListener(
      "abort",
      () => {
        clearTimeout(timer);
        reject(signal.reason);
      },
      { once: true },
    );
  });
}

type Success<T> = string | ((value: T) => string | null | undefined | void);

/**
 * A handler that is busy while any of its runs is under way, toasts a failure with the
 * native sentence, and toasts `success` when it resolves — a text, or a function of
 * the answer that may return nothing to stay quiet. `run` resolves to the answer, or
 * to undefined when it failed, so callers can go on only after a success.
 */
export function useAction<A extends unknown[], T>(action: (...args: A) => Promise<T>, notify: Notify, success?: Success<T>) {
  const [busy, setBusy] = useState(false);
  // Runs may overlap (one per row); the flag drops only when the last one ends.
  const running = useRef(0);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const latest = useLatest({ action, notify, success });
  const run = useCallback(
    async (...args: A): Promise<T | undefined> => {
      running.current += 1;
      setBusy(true);
      const { action, notify, success } = latest.current;
      try {
        const value = await action(...args);
        const text = typeof success === "function" ? success(value) : success;
        if (text) notify("ok", text);
        return value;
      } catch (e) {
        notify("error", errorText(e));
        return undefined;
      } finally {
        running.current -= 1;
        if (mounted.current && running.current === 0) setBusy(false);
      }
    },
    [latest],
  );
  return { busy, run };
}

/**
 * useAction for the rows of a list: `busyFor(key)` holds while a run for that row is under
 * way, so one row's buttons wait without disabling every other row. The key is the
 * action's first argument.
 */
export function useRowAction<K, A extends unknown[], T>(action: (key: K, ...args: A) => Promise<T>, notify: Notify, success?: Success<T>) {
  const [keys, setKeys] = useState<readonly K[]>([]);
  const { busy, run } = useAction(
    async (key: K, ...args: A) => {
      setKeys((k) => [...k, key]);
      try {
        return await action(key, ...args);
      } finally {
        // One entry per run: a second run of the same row keeps it busy until both end.
        setKeys((k) => {
          const i = k.indexOf(key);
          return i < 0 ? k : [...k.slice(0, i), ...k.slice(i + 1)];
        });
      }
    },
    notify,
    success,
  );
  const busyFor = useCallback((key: K) => keys.includes(key), [keys]);
  return { busy, busyFor, run };
}
