import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { errorText } from "../api/bridge";
import { api } from "../api/native";
import type { AssistantStatus, Attachment } from "../api/types";
import { readText, writeText } from "../lib/storage";
import { useLoad } from "../lib/useAsync";
import { useLatest } from "../lib/useLatest";
import {
  ACTIVE_KEY,
  currentConversation,
  cutAfterLastUser,
  isReady,
  loadConversations,
  loadMode,
  newConversation,
  saveConversations,
  saveMode,
  titleFor,
  type AssistantConversation,
  type AssistantMode,
  type ChatMessage,
} from "./conversations";

export interface AssistantState {
  status: AssistantStatus | null;
  ready: boolean;
  conversations: AssistantConversation[];
  activeId: string;
  messages: ChatMessage[];
  input: string;
  sending: boolean;
  mode: AssistantMode;
  setMode: (mode: AssistantMode) => void;
  setActive: (id: string) => void;
  newConversation: () => void;
  deleteConversation: (id: string) => void;
  setInput: (text: string) => void;
  send: (text?: string, attachments?: Attachment[]) => void;
  regenerate: () => void;
  refreshStatus: () => Promise<void>;
  clear: () => void;
}

const AssistantContext = createContext<AssistantState | null>(null);

export function useAssistant(): AssistantState {
  const v = useContext(AssistantContext);
  if (!v) throw new Error("useAssistant must be used inside AssistantProvider");
  return v;
}

/** The provider's state where there is one (the main window), else null (the widget). */
export function useOptionalAssistant(): AssistantState | null {
  return useContext(AssistantContext);
}

export function AssistantProvider({ children }: { children: ReactNode }) {
  const [status, setStatus] = useState<AssistantStatus | null>(null);
  const [conversations, setConversations] = useState<AssistantConversation[]>(() => loadConversations());
  const [activeStored, setActiveStored] = useState(() => readText(ACTIVE_KEY) ?? "");
  const [input, setInput] = useState("");
  const [sending, setSending] = useState(false);
  const [mode, setModeState] = useState<AssistantMode>(() => loadMode());
  const sendingRef = useRef(false);

  const current = currentConversation(conversations, activeStored);
  const activeId = current?.id ?? "";
  const ready = isReady(status);

  useEffect(() => saveConversations(conversations), [conversations]);
  useEffect(() => {
    if (activeId) writeText(ACTIVE_KEY, activeId);
  }, [activeId]);

  const refreshStatus = useCallback(async () => {
    try {
      setStatus(await api.assistantStatus());
    } catch {
      /* the page shows the last known status */
    }
  }, []);
  useLoad(() => api.assistantStatus(), setStatus, []);

  const setMode = useCallback((m: AssistantMode) => {
    setModeState(m);
    saveMode(m);
  }, []);

  const modeRef = useLatest(mode);

  const run = useCallback((convId: string, list: ChatMessage[]) => {
    sendingRef.current = true;
    setSending(true);
    const started = Date.now();
    const land = (message: ChatMessage) =>
      setConversations((all) => all.map((c) => (c.id === convId ? { ...c, messages: [...c.messages, message], updatedAt: Date.now() } : c)));
    api
      .assistantManage(list, modeRef.current)
      .then((res) => {
        land({ role: "assistant", content: res.reply, thinking: res.thinking, actions: res.actions, elapsedMs: Date.now() - started });
      })
      .catch((e) => land({ role: "assistant", content: `请求失败：${errorText(e)}`, error: true, elapsedMs: Date.now() - started }))
      .finally(() => {
        sendingRef.current = false;
        setSending(false);
      });
  }, [modeRef]);

  const send = useCallback(
    (text?: string, attachments?: Attachment[]) => {
      const body = (text ?? input).trim();
      const files = attachments ?? [];
      if ((!body && !files.length) || sendingRef.current || !ready || !current) return;
      const message: ChatMessage = { role: "user", content: body || "（附件）", attachments: files };
      const list = [...current.messages, message];
      const title = current.messages.length === 0 ? titleFor(body, files) : current.title;
      setConversations((all) => all.map((c) => (c.id === current.id ? { ...c, title, messages: list, updatedAt: Date.now() } : c)));
      setInput("");
      run(current.id, list);
    },
    [input, ready, current, run],
  );

  const regenerate = useCallback(() => {
    if (sendingRef.current || !ready || !current) return;
    const cut = cutAfterLastUser(current.messages);
    if (!cut) return;
    setConversations((all) => all.map((c) => (c.id === current.id ? { ...c, messages: cut, updatedAt: Date.now() } : c)));
    run(current.id, cut);
  }, [ready, current, run]);

  const value = useMemo<AssistantState>(
    () => ({
      status,
      ready,
      conversations,
      activeId,
      messages: current?.messages ?? [],
      input,
      sending,
      mode,
      setMode,
      setActive: setActiveStored,
      newConversation: () => {
        const c = newConversation();
        setConversations((all) => [...all, c]);
        setActiveStored(c.id);
        setInput("");
      },
      deleteConversation: (id: string) =>
        setConversations((all) => {
          const left = all.filter((c) => c.id !== id);
          return left.length ? left : [newConversation()];
        }),
      setInput,
      send,
      regenerate,
      refreshStatus,
      clear: () => {
        if (!current) return;
        setConversations((all) => all.map((c) => (c.id === current.id ? { ...c, messages: [], title: "新对话", updatedAt: Date.now() } : c)));
      },
    }),
    [status, ready, conversations, activeId, current, input, sending, mode, setMode, send, regenerate, refreshStatus],
  );
  return <AssistantContext.Provider value={value}>{children}</AssistantContext.Provider>;
}
