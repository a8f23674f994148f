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
 * useAction for lists: each run names the row it works on, and `busy(key)` holds while
 * a run for that row is under way, so one row's action leaves the other rows usable.
 */
export function useRowAction<A extends unknown[], T>(
  action: (key: string, ...args: A) => Promise<T>,
  notify: Notify,
  success?: Success<T>,
) {
  // Runs per row: a second click on a row still running keeps the row busy until both end.
  const [running, setRunning] = useState<ReadonlyMap<string, number>>(() => new Map());
  const { run: runAction } = useAction(action, notify, success);
  const count = useCallback((key: string, step: number) => {
    setRunning((old) => {
      const next = new Map(old);
      const n = (next.get(key) ?? 0) + step;
      if (n > 0) next.set(key, n);
      else next.delete(key);
      return next;
    });
  }, []);
  const run = useCallback(
    async (key: string, ...args: A): Promise<T | undefined> => {
      count(key, 1);
      try {
        return await runAction(key, ...args);
      } finally {
        count(key, -1);
      }
    },
    [count, runAction],
  );
  const busy = useCallback((key: string) => running.has(key), [running]);
  return { busy, run };
}

const sameDeps = (a: DependencyList, b: DependencyList) => a.length === b.length && a.every((x, i) => Object.is(x, b[i]));

/**
 * useLoad for a page that shows the load itself: `loading` holds from the render in
 * which `deps` change until their answer arrives, and `error` is the failure's sentence
 * (toasted as well when `notify` is given) until `deps` change again. Forms whose save
 * replaces what was read keep saving off while either is set.
 */
export function useLoadStatus<T>(load: () => Promise<T>, apply: (value: T) => void, deps: DependencyList, notify?: Notify) {
  const [settled, setSettled] = useState<{ deps: DependencyList; error: string } | null>(null);
  // A key that comes back (a, b, a) is read again, so what was settled for it before no longer counts.
  const [seen, setSeen] = useState(deps);
  if (!sameDeps(seen, deps)) {
    setSeen(deps);
    setSettled(null);
  }
  useLoad(
    () => {
      const mine = deps;
      return load().then(
        (value) => ({ mine, ok: true as const, value }),
        (e: unknown) => ({ mine, ok: false as const, error: errorText(e) }),
      );
    },
    (r) => {
      if (r.ok) apply(r.value);
      else notify?.("error", r.error);
      setSettled({ deps: r.mine, error: r.ok ? "" : r.error });
    },
    deps,
  );
  const current = settled !== null && sameDeps(settled.deps, deps);
  return { loading: !current, error: current ? settled.error : "" };
}
