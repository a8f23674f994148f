// A chat panel's conversation with its agent: the history read when the panel opens,
// the message sent, the "session-chat" events of its run applied to the run's state,
// and a reply running elsewhere (the phone) for the same session. The panel is keyed
// by its session, so an answer that finds it unmounted is one for a session the user
// has left, and is dropped.
import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";
import { listen } from "../../api/bridge";
import { api } from "../../api/native";
import type { AgentSession, ChatRun } from "../../api/types";
import type { Notify } from "../../components/ToastStack";
import { useAction } from "../../lib/useAsync";
import { chatRunReducer, initialChatRun, isRunning, type ChatMessageItem } from "./chatRun";
import { friendlyChatError, readModelLabels, remoteRunFor, RunEventGate, storeModelLabel, type ChatEventPayload } from "./chatStream";

function isNewSession(id: string) {
  return id === "" || id.startsWith("draft-");
}

export interface ChatSend {
  /** What the user message shows. */
  shown: string;
  /** What the agent is sent. */
  text: string;
  attachments: string[];
  readOnly: boolean;
}

export function useChatRun(session: AgentSession, runs: ChatRun[], toast: Notify, onDone?: (sessionId: string) => void) {
  const [state, dispatch] = useReducer(chatRunReducer, null, () => initialChatRun(isNewSession(session.id) ? "" : session.id, !!session.source));
  const sentAt = useRef(0);
  const liveId = useRef(state.currentId);
  const gate = useRef(new RunEventGate());
  // The streamed text lives outside render: many deltas cost one render per frame.
  const stream = useRef("");
  const frame = useRef<number | null>(null);
  const live = useRef(true);
  const callbacks = useRef({ onDone, toast });
  useEffect(() => {
    callbacks.current = { onDone, toast };
  });
  const stopper = useAction((runId: string) => api.stopSessionChat(runId), toast);

  const loadHistory = useCallback(
    () =>
      api.getSessionMessages(session.agentId, session.id, session.source, 400).then(
        (list) => {
          if (!live.current) return;
          const rows = Array.isArray(list) ? (list as ChatMessageItem[]) : [];
          dispatch({ type: "history", messages: rows.map((m) => ({ role: m.role === "user" ? "user" : "assistant", text: String(m.text ?? "") })) });
        },
        (e: unknown) => {
          if (live.current) dispatch({ type: "historyFailed", error: String(e) });
        },
      ),
    [session.agentId, session.id, session.source],
  );

  useEffect(() => {
    live.current = true;
    if (session.source) void loadHistory();
    return () => {
      live.current = false;
    };
  }, [session.source, loadHistory]);

  const apply = useCallback(
    (e: ChatEventPayload) => {
      switch (e.kind) {
        case "delta":
          stream.current += e.text;
          if (frame.current === null) {
            frame.current = requestAnimationFrame(() => {
              frame.current = null;
              dispatch({ type: "stream", text: stream.current });
            });
          }
          break;
        case "tool":
          dispatch({ type: "tool", label: e.text });
          break;
        case "tool-result":
          dispatch({ type: "toolResult", text: e.text });
          break;
        case "final":
          stream.current = e.text;
          dispatch({ type: "stream", text: e.text });
          break;
        case "error":
          dispatch({ type: "runError", error: friendlyChatError(e.text) });
          break;
        case "done": {
          gate.current.end();
          const reply = stream.current;
          stream.current = "";
          if (e.sessionId) {
            // Only a new session carries the label chosen before it had an id.
            if (liveId.current === "") {
              const draftLabel = readModelLabels()[`${session.agentId}:`];
              if (draftLabel) storeModelLabel(`${session.agentId}:${e.sessionId}`, draftLabel);
            }
            liveId.current = e.sessionId;
          }
          dispatch({
            type: "done",
            reply,
            sessionId: e.sessionId,
            inputTokens: e.inputTokens ?? 0,
            outputTokens: e.outputTokens ?? 0,
            costUsd: e.costUsd ?? 0,
            seconds: (Date.now() - sentAt.current) / 1000,
          });
          if (e.sessionId) callbacks.current.onDone?.(e.sessionId);
          break;
        }
      }
    },
    [session.agentId],
  );

  useEffect(() => {
    let off: (() => void) | null = null;
    let gone = false;
    void listen("session-chat", (payload) => {
      const event = payload as ChatEventPayload;
      if (!event || typeof event.runId !== "string") return;
      for (const e of gate.current.offer(event)) apply(e);
    }).then((u) => {
      if (gone) u();
      else off = u;
    });
    return () => {
      gone = true;
      off?.();
      if (frame.current !== null) cancelAnimationFrame(frame.current);
    };
  }, [apply]);

  const remote = useMemo(
    () => remoteRunFor(runs, session.agentId, state.currentId, state.own, state.awaiting),
    [runs, session.agentId, state.currentId, state.own, state.awaiting],
  );
  const remoteId = remote?.runId ?? "";
  const running = isRunning(state);

  // A reply started elsewhere is a fresh start here; once it ends, its turn is in the log,
  // which the agent may still be flushing, so it is read a moment later.
  const [seenRemote, setSeenRemote] = useState("");
  if (seenRemote !== remoteId) {
    setSeenRemote(remoteId);
    if (remoteId) dispatch({ type: "remoteStarted" });
  }
  useEffect(() => {
    if (!remoteId || !session.source) return;
    return () => {
      setTimeout(() => {
        if (live.current) void loadHistory();
      }, 120);
    };
  }, [remoteId, session.source, loadHistory]);

  const send = (m: ChatSend) => {
    stream.current = "";
    dispatch({ type: "send", message: { role: "user", text: m.shown } });
    sentAt.current = Date.now();
    gate.current.begin();
    api
      .sendSessionMessage({
        agentId: session.agentId,
        sessionId: state.currentId,
        cwd: session.cwd,
        text: m.text,
        readOnly: m.readOnly,
        ...(m.attachments.length ? { attachments: m.attachments } : {}),
      })
      .then((id) => {
        if (!live.current) return;
        const held = gate.current.adopt(id);
        // Held events may hold the whole run, "done" included: the run is adopted first.
        if (gate.current.current() === id) dispatch({ type: "adopt", runId: id });
        for (const e of held) apply(e);
      })
      .catch((e: unknown) => {
        if (!live.current) return;
        gate.current.end();
        const message = friendlyChatError(String(e));
        dispatch({ type: "sendFailed", error: message });
        callbacks.current.toast("error", message);
      });
  };

  const stop = () => {
    if (!state.runId) return;
    dispatch({ type: "stop" });
    void stopper.run(state.runId);
  };

  return { state, remote, running, busy: running || !!remote, send, stop };
}
