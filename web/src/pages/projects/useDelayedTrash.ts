import { useCallback, useEffect, useState } from "react";
import { errorText } from "../../api/bridge";
import { api } from "../../api/native";
import type { Project } from "../../api/types";
import { useLatest } from "../../lib/useLatest";
import { useShell } from "../../shell/context";

export interface PendingDelete {
  project: Project;
  until: number;
}

/**
 * Moving a project's folder to the trash after a countdown the user can take back: the
 * project leaves the list at once and comes back on undo or when the trash fails.
 */
export function useDelayedTrash() {
  const { notify, refresh, patchSnapshot } = useShell();
  const [pending, setPending] = useState<PendingDelete | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const pendingRef = useLatest(pending);

  const restore = useCallback(
    (project: Project) => patchSnapshot((x) => (x.projects.some((y) => y.id === project.id) ? x : { ...x, projects: [project, ...x.projects] })),
    [patchSnapshot],
  );

  // Not useAction: a failure puts the project back before it is toasted, and the job
  // may run after the page is gone.
  const executeTrash = useCallback(
    async (job: PendingDelete) => {
      try {
        const message = await api.trashProject(job.project.id, true);
        notify("ok", String(message ?? ""));
        await refresh();
      } catch (e) {
        restore(job.project);
        notify("error", errorText(e));
      }
    },
    [notify, refresh, restore],
  );

  // Leaving the page keeps the promise the banner made: the deletion is sent at once,
  // as a second deletion sends the first (the countdown dies with the page).
  const executeTrashRef = useLatest(executeTrash);
  useEffect(
    () => () => {
      const job = pendingRef.current;
      if (job) void executeTrashRef.current(job);
    },
    [pendingRef, executeTrashRef],
  );

  // The delayed deletion: a countdown, then trash_project.
  useEffect(() => {
    if (!pending) return;
    const tick = setInterval(() => setNow(Date.now()), 200);
    const fire = setTimeout(() => {
      const job = pendingRef.current;
      if (!job || job !== pending) return;
      setPending(null);
      void executeTrash(job);
    }, Math.max(0, pending.until - Date.now()));
    return () => {
      clearInterval(tick);
      clearTimeout(fire);
    };
  }, [pending, pendingRef, executeTrash]);

  const schedule = (project: Project) => {
    // A second deletion sends the first one at once rather than dropping it.
    if (pendingRef.current) void executeTrash(pendingRef.current);
    patchSnapshot((m) => ({ ...m, projects: m.projects.filter((y) => y.id !== project.id) }));
    setNow(Date.now());
    setPending({ project, until: Date.now() + 4000 });
  };
  const undo = () => {
    const job = pending;
    if (!job) return;
    setPending(null);
    restore(job.project);
  };
  const seconds = pending ? Math.max(0, Math.ceil((pending.until - now) / 1000)) : 0;
  return { pending, seconds, schedule, undo };
}
