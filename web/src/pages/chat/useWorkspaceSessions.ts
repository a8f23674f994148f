import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../../api/native";
import type { AgentSession } from "../../api/types";
import type { Notify } from "../../components/ToastStack";
import { useAction } from "../../lib/useAsync";
import { CHAT_AGENTS, readModelLabels, storeModelLabel } from "./chatStream";
import { readSeen, storeSeen } from "./workspaceState";

/** A session the drawer opens at (a global search hit). */
export interface FocusSession {
  id: string;
  agentId: string;
}

/**
 * The drawer's sessions: read afresh whenever the drawer opens, the chosen one marked as
 * seen, and a session asked for from outside chosen once the list holds it.
 */
export function useWorkspaceSessions(open: boolean, focusSession: FocusSession | null | undefined, notify: Notify) {
  const [sessions, setSessions] = useState<AgentSession[]>([]);
  const [active, setActive] = useState<AgentSession | null>(null);
  const [seen, setSeen] = useState(readSeen);

  const markSeen = useCallback((s: AgentSession) => {
    if (!s.id || !s.updatedAt) return;
    setSeen((old) => {
      const next = { ...readSeen(), ...old, [s.id]: s.updatedAt };
      storeSeen(next);
      return next;
    });
  }, []);

  const select = useCallback(
    (s: AgentSession) => {
      setActive(s);
      markSeen(s);
    },
    [markSeen],
  );

  const { busy: loading, run: load } = useAction(async (fresh: boolean, after?: { agentId: string; id: string; wasNew: boolean }) => {
    const list = (await api.scanSessions(fresh)).filter((s) => CHAT_AGENTS.has(s.agentId));
    setSessions((old) => [...old.filter((s) => s.id.startsWith("draft-")), ...list]);
    if (after) {
      const found = list.find((s) => s.id === after.id && s.agentId === after.agentId);
      if (found) {
        // Only a session that was new carries the label chosen before it had an id;
        // an older session's own label must not be overwritten on every reply.
        const draftLabel = after.wasNew ? readModelLabels()[`${after.agentId}:`] : undefined;
        if (draftLabel) storeModelLabel(`${after.agentId}:${after.id}`, draftLabel);
        select(found);
      }
    }
  }, notify);
  // A focus is taken once, as soon as the list holds that session; the list may still be
  // loading when the drawer opens.
  const focusTaken = useRef("");
  useEffect(() => {
    if (!open || !focusSession) {
      focusTaken.current = "";
      return;
    }
    const key = `${focusSession.agentId}:${focusSession.id}`;
    if (focusTaken.current === key) return;
    const found = sessions.find((s) => s.id === focusSession.id && s.agentId === focusSession.agentId);
    if (!found) return;
    // Off the effect's own pass, as the load below.
    const t = setTimeout(() => {
      focusTaken.current = key;
      select(found);
    }, 0);
    return () => clearTimeout(t);
  }, [open, focusSession, sessions, select]);

  useEffect(() => {
    if (!open) return;
    // Off the effect's own pass: the load sets state as it starts.
    const t = setTimeout(() => void load(true), 0);
    return () => clearTimeout(t);
  }, [open, load]);

  return { sessions, setSessions, active, setActive, select, seen, loading, load };
}
