// The snapshot the main window shows: the first load when the shell appears, the
// coalesced reloads, the native events that ask for one, and the project selection
// that the first successful load fills in.

import { useCallback, useEffect, useRef, useState } from "react";
import { errorText, listen } from "../api/bridge";
import { api } from "../api/native";
import { normalizeSnapshot } from "../api/snapshot";
import type { Snapshot } from "../api/types";
import type { Notify } from "../components/ToastStack";
import { homeFromLedgerPath, setHomeDir } from "../lib/paths";
import { DELAY, SnapshotRefresher } from "../lib/refresh";
import { useLatest } from "../lib/useLatest";
import { setWindowThemeFromStore } from "../theme/windowTheme";

// The window's first snapshot is asked for as the entry script runs, before the shell's
// first render: its answer travels while the script is still being read, and when it is
// here by the first render the window opens on the overview without a loading frame.
// A change reported before the shell listens makes the early answer stale: the shell then
// loads again as soon as it is up.
type EarlySnapshot = { answer: Promise<unknown>; settled?: { value: unknown }; stale: boolean; offs: Promise<() => void>[] };
let early: EarlySnapshot | null = null;
const RELOADING_EVENTS = ["ledger-changed", "chat-activity", "todo-done", "todo-supervised-done"];

export function requestFirstSnapshot() {
  const e: EarlySnapshot = { answer: api.snapshot(), stale: false, offs: [] };
  e.offs = RELOADING_EVENTS.map((name) => listen(name, () => (e.stale = true)));
  // A failure is the first load's to report, not the page's unhandled rejection.
  e.answer.then((value) => (e.settled = { value }), () => {});
  early = e;
}

function dropEarly(e: EarlySnapshot) {
  e.offs.forEach((p) => p.then((off) => off()).catch(() => {}));
  if (early === e) early = null;
}

function answeredFirstSnapshot(): { snapshot: Snapshot; stale: () => boolean } | null {
  const e = early;
  if (!e?.settled) return null;
  const s = normalizeSnapshot(e.settled.value);
  early = null;
  setHomeDir(homeFromLedgerPath(s?.ledgerPath ?? ""));
  return {
    snapshot: s,
    stale: () => {
      dropEarly(e);
      return e.stale;
    },
  };
}

function firstOrFreshSnapshot(): Promise<unknown> {
  const e = early;
  if (!e) return api.snapshot();
  dropEarly(e);
  return e.stale ? api.snapshot() : e.answer;
}

export function useShellSnapshot(notify: Notify) {
  const [first] = useState(answeredFirstSnapshot);
  const [snapshot, setSnapshot] = useState<Snapshot | null>(() => first?.snapshot ?? null);
  const [refreshing, setRefreshing] = useState(false);
  const [loadError, setLoadError] = useState("");
  const [selectedProjectId, setSelectedProjectId] = useState(() => first?.snapshot.projects?.[0]?.id ?? "");
  const snapshotRef = useLatest(snapshot);
  const selectedRef = useLatest(selectedProjectId);

  const load = useCallback(async () => {
    setRefreshing(true);
    try {
      const s = normalizeSnapshot(await firstOrFreshSnapshot());
      setHomeDir(homeFromLedgerPath(s?.ledgerPath ?? ""));
      setSnapshot(s);
      setLoadError("");
      if (!selectedRef.current && s?.projects?.length) setSelectedProjectId(s.projects[0].id);
    } catch (e) {
      setLoadError(errorText(e));
    } finally {
      setRefreshing(false);
    }
  }, [selectedRef]);

  const refresherRef = useRef<SnapshotRefresher | null>(null);
  const refresh = useCallback(() => refresherRef.current?.refresh() ?? Promise.resolve(), []);

  useEffect(() => {
    // Created here, not in render, so a remount (strict mode) gets a live one.
    const refresher = new SnapshotRefresher(load);
    refresherRef.current = refresher;
    if (!first || first.stale()) void refresher.refresh();
    setWindowThemeFromStore();
    const offs: Promise<() => void>[] = [
      listen("ledger-changed", () => refresher.trigger(DELAY.ledgerChanged)),
      listen("chat-activity", () => refresher.trigger(DELAY.chatActivity)),
      listen("second-instance", () => notify("ok", "Palimar 已在运行，已切换到当前窗口")),
      listen("todo-done", (p) => {
        const t = (p ?? {}) as { project?: string; content?: string };
        notify("ok", `待办完成：${t.project ?? ""} · ${t.content ?? ""}`);
        void refresher.refresh();
      }),
      listen("todo-supervised-done", (p) => {
        const t = (p ?? {}) as { project?: string; content?: string };
        notify("ok", `AI 监督完成：${t.project ?? ""} · ${t.content ?? ""}`);
        void refresher.refresh();
      }),
    ];
    const onPageRefresh = () => refresher.trigger(DELAY.pageRefresh);
    const onVisibility = () => refresher.visibilityChanged();
    window.addEventListener("palimar:refresh", onPageRefresh);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      refresher.dispose();
      offs.forEach((p) => p.then((off) => off()).catch(() => {}));
      window.removeEventListener("palimar:refresh", onPageRefresh);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [load, notify, first]);

  const patchSnapshot = useCallback((change: (s: Snapshot) => Snapshot) => {
    setSnapshot((s) => (s ? change(s) : s));
  }, []);

  return { snapshot, snapshotRef, refreshing, loadError, refresh, patchSnapshot, selectedProjectId, setSelectedProjectId };
}
