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

export function useShellSnapshot(notify: Notify) {
  const [snapshot, setSnapshot] = useState<Snapshot | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const [loadError, setLoadError] = useState("");
  const [selectedProjectId, setSelectedProjectId] = useState("");
  const snapshotRef = useLatest(snapshot);
  const selectedRef = useLatest(selectedProjectId);

  const load = useCallback(async () => {
    setRefreshing(true);
    try {
      const s = normalizeSnapshot(await api.snapshot());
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
    void refresher.refresh();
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
  }, [load, notify]);

  const patchSnapshot = useCallback((change: (s: Snapshot) => Snapshot) => {
    setSnapshot((s) => (s ? change(s) : s));
  }, []);

  return { snapshot, snapshotRef, refreshing, loadError, refresh, patchSnapshot, selectedProjectId, setSelectedProjectId };
}
