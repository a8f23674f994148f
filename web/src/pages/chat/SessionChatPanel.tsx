// Continuing one agent session from the window: its history, a composer, and the reply
// streamed in over "session-chat". The agents page opens it as a drawer
// (<SessionChatPanel session={s} onClose={...} runs={snapshot.chatRuns} notify={...} />);
// the workspace drawer shows it inline (inline).
import { Paperclip } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { errorText, listen, openDialog } from "../../api/bridge";
import { api } from "../../api/native";
import type { AgentSession, Attachment, ChatRun } from "../../api/types";
import { useAttachmentInput } from "../../attachments/useAttachmentInput";
import { AgentAvatar } from "../../components/AgentAvatar";
import { MarkdownView } from "../../components/markdown/MarkdownView";
import type { ToastKind } from "../../components/ToastStack";
import { fileBaseName } from "../../lib/paths";
import { touchRecentChatProject } from "../../lib/recent";
import "../../styles/chat.css";
import {
  addAttachmentPaths,
  CHAT_AGENTS,
  chatTitle,
  droppedFilePaths,
  EMPTY_REPLY,
  formatTokens,
  friendlyChatError,
  nextFontScale,
  readFontScale,
  readModelLabels,
  remotePrompt,
  remoteRunFor,
  replySpeed,
  RunEventGate,
  sentMessageText,
  storeFontScale,
  storeModelLabel,
  type ChatEventPayload,
} from "./chatStream";
import { FaceWarmup } from "./FaceWarmup";
import { ModelPicker } from "./SessionChatPanelModels";
import { AttachmentList, ChatMessage, FileButtons, useElapsedSeconds, type ChatMessageItem } from "./SessionChatPanelParts";
import { useChatScroll } from "./useChatScroll";

export type { ChatMessageItem } from "./SessionChatPanelParts";

interface ToolItem {
  label: string;
  result?: string;
}

export interface SessionChatPanelProps {
  session: AgentSession;
  onClose: () => void;
  onDone?: (sessionId: string) => void;
  notify?: (tone: "info" | "error", text: string) => void;
  inline?: boolean;
  runs?: ChatRun[];
}

function isNewSession(id: string) {
  return id === "" || id.startsWith("draft-");
}

export function SessionChatPanel(props: SessionChatPanelProps) {
  const { session } = props;
  // A new session starts with fresh state: nothing of the previous one's run or history
  // can leak into it.
  return <ChatPanelBody key={`${session.agentId}|${session.id}|${session.source}`} {...props} />;
}

function ChatPanelBody({ session, onClose, onDone, notify, inline = false, runs = [] }: SessionChatPanelProps) {
  const chatAgent = CHAT_AGENTS.has(session.agentId);
  const [messages, setMessages] = useState<ChatMessageItem[]>([]);
  const [loading, setLoading] = useState(!!session.source);
  const [input, setInput] = useState("");
  const [runId, setRunId] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const [streamText, setStreamText] = useState("");
  const [tools, setTools] = useState<ToolItem[]>([]);
  const [error, setError] = useState("");
  const [readOnly, setReadOnly] = useState(false);
  const [usage, setUsage] = useState({ input: 0, output: 0, cost: 0 });
  const [currentId, setCurrentId] = useState(isNewSession(session.id) ? "" : session.id);
  const [attachments, setAttachments] = useState<string[]>([]);
  const [scale, setScale] = useState(readFontScale);
  const [speed, setSpeed] = useState<number | null>(null);
  const [awaiting, setAwaiting] = useState(false);
  const inputRef = useRef<HTMLTextAreaElement>(null);
  const sentAt = useRef(0);
  const liveId = useRef(currentId);
  // Runs this panel started: the host lists them among all runs, also for a moment after
  // their "done", and they are not replies running elsewhere.
  const ownRuns = useRef(new Set<string>());
  const [own, setOwn] = useState<ReadonlySet<string>>(() => new Set());
  const gate = useRef(new RunEventGate());
  const stream = useRef("");
  const frame = useRef<number | null>(null);
  const shownError = useRef("");
  const sessionKey = `${session.agentId}|${session.id}|${session.source}`;
  const liveKey = useRef(sessionKey);
  const callbacks = useRef({ onDone });
  useEffect(() => {
    callbacks.current = { onDone };
  });

  const addAttachments = useCallback((items: Attachment[], dropped?: string[]) => {
    const paths = items.length ? items.map((a) => a.path) : droppedFilePaths(dropped ?? []);
    setAttachments((list) => addAttachmentPaths(list, paths));
  }, []);
  const attachNotify = useCallback((kind: ToastKind, text: string) => notify?.(kind === "error" ? "error" : "info", text), [notify]);
  const attach = useAttachmentInput(addAttachments, attachNotify, chatAgent ? `session-chat-${session.agentId}-${session.id}` : undefined, true);
  const pickFiles = () => {
    openDialog({ multiple: true, directory: false, title: "添加附件" })
      // Picked in a file dialog: files, whatever their names look like.
      .then((picked) => setAttachments((list) => addAttachmentPaths(list, picked ? (Array.isArray(picked) ? picked : [picked]) : [])))
      .catch((e: unknown) => notify?.("error", errorText(e)));
  };

  const resetRun = useCallback(() => {
    gate.current.end();
    stream.current = "";
    setRunId(null);
    setAwaiting(false);
    setSending(false);
    setStreamText("");
    setTools([]);
  }, []);

  const loadHistory = useCallback(() => {
    const key = sessionKey;
    return api
      .getSessionMessages(session.agentId, session.id, session.source, 400)
      .then((list) => {
        if (liveKey.current !== key) return;
        const rows = Array.isArray(list) ? (list as ChatMessageItem[]) : [];
        setMessages(rows.map((m) => ({ role: m.role === "user" ? "user" : "assistant", text: String(m.text ?? "") })));
      })
      .catch((e: unknown) => {
        if (liveKey.current === key) setError(String(e));
      })
      .finally(() => {
        if (liveKey.current === key) setLoading(false);
      });
  }, [sessionKey, session.agentId, session.id, session.source]);

  useEffect(() => {
    liveKey.current = sessionKey;
    touchRecentChatProject(session.cwd || session.project);
    // Focusing lays out the whole new panel at once; in a task of its own, the click that
    // opened the panel does not also pay for that.
    const focus = setTimeout(() => inputRef.current?.focus(), 0);
    if (session.source) void loadHistory();
    return () => {
      clearTimeout(focus);
      liveKey.current = "";
    };
  }, [sessionKey, session.cwd, session.project, session.source, loadHistory]);

  const apply = useCallback(
    (e: ChatEventPayload) => {
      switch (e.kind) {
        case "delta":
          stream.current += e.text;
          if (frame.current === null) {
            frame.current = requestAnimationFrame(() => {
              frame.current = null;
              setStreamText(stream.current);
            });
          }
          break;
        case "tool":
          setTools((t) => [...t, { label: e.text }]);
          break;
        case "tool-result":
          setTools((t) => {
            if (!t.length) return [{ label: "工具输出", result: e.text }];
            const last = t[t.length - 1];
            return [...t.slice(0, -1), { ...last, result: last.result ? `${last.result}\n${e.text}` : e.text }];
          });
          break;
        case "final":
          stream.current = e.text;
          setStreamText(e.text);
          break;
        case "error":
          shownError.current = friendlyChatError(e.text);
          setError(shownError.current);
          setSending(false);
          break;
        case "done": {
          const reply = stream.current.trim();
          if (reply) setMessages((m) => [...m, { role: "assistant", text: reply }]);
          else if (!shownError.current) setMessages((m) => [...m, { role: "assistant", text: EMPTY_REPLY }]);
          resetRun();
          if (e.sessionId) {
            // Only a new session carries the label chosen before it had an id.
            if (liveId.current === "") {
              const draftLabel = readModelLabels()[`${session.agentId}:`];
              if (draftLabel) storeModelLabel(`${session.agentId}:${e.sessionId}`, draftLabel);
            }
            liveId.current = e.sessionId;
            setCurrentId(e.sessionId);
            callbacks.current.onDone?.(e.sessionId);
          }
          const inTok = e.inputTokens ?? 0;
          const outTok = e.outputTokens ?? 0;
          if (inTok > 0 || outTok > 0) {
            setUsage((u) => ({ input: u.input + inTok, output: u.output + outTok, cost: u.cost + (e.costUsd ?? 0) }));
            const measured = replySpeed(outTok, (Date.now() - sentAt.current) / 1000);
            if (measured !== null) setSpeed(measured);
          }
          break;
        }
      }
    },
    [resetRun, session.agentId],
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

  const adoptRun = useCallback((id: string) => {
    ownRuns.current.add(id);
    setOwn(new Set(ownRuns.current));
    setRunId(id);
    setAwaiting(false);
  }, []);

  const remote = useMemo(() => remoteRunFor(runs, session.agentId, currentId, own, awaiting), [runs, session.agentId, currentId, own, awaiting]);
  const remoteId = remote?.runId ?? "";
  const busy = sending || runId !== null || !!remote;
  const elapsed = useElapsedSeconds(busy);

  // A reply started elsewhere is a fresh start here; once it ends, its turn is in the log,
  // which the agent may still be flushing, so it is read a moment later.
  const [seenRemote, setSeenRemote] = useState("");
  if (seenRemote !== remoteId) {
    setSeenRemote(remoteId);
    if (remoteId) setError("");
  }
  useEffect(() => {
    if (!remoteId || !session.source) return;
    return () => {
      const key = liveKey.current;
      setTimeout(() => {
        if (liveKey.current === key) void loadHistory();
      }, 120);
    };
  }, [remoteId, session.source, loadHistory]);

  const send = () => {
    const text = input.trim();
    if ((!text && !attachments.length) || !chatAgent || busy) return;
    const files = attachments;
    setError("");
    shownError.current = "";
    setTools([]);
    stream.current = "";
    setStreamText("");
    setMessages((m) => [...m, { role: "user", text: sentMessageText(text, files.map(fileBaseName)) }]);
    setInput("");
    setAttachments([]);
    setSending(true);
    setAwaiting(true);
    sentAt.current = Date.now();
    gate.current.begin();
    const key = liveKey.current;
    api
      .sendSessionMessage({
        agentId: session.agentId,
        sessionId: currentId,
        cwd: session.cwd,
        text: text || "请查看附件",
        readOnly,
        ...(files.length ? { attachments: files } : {}),
      })
      .then((id) => {
        if (liveKey.current !== key) return;
        const held = gate.current.adopt(id);
        // Held events may hold the whole run, "done" included: the run is adopted first.
        if (gate.current.current() === id) adoptRun(id);
        for (const e of held) apply(e);
      })
      .catch((e: unknown) => {
        if (liveKey.current !== key) return;
        gate.current.end();
        setSending(false);
        setAwaiting(false);
        const message = friendlyChatError(String(e));
        setError(message);
        notify?.("error", message);
      });
  };

  const stop = () => {
    if (!runId) return;
    api.stopSessionChat(runId).catch((e: unknown) => notify?.("error", String(e)));
  };

  const total = session.tokens + usage.input + usage.output;
  const shownStream = streamText || (remote ? remote.text : "");
  const remoteAsked = remote ? remotePrompt(remote.prompt, messages) : "";
  const shownCount = messages.length + (remoteAsked ? 1 : 0);
  const texts = useMemo(() => messages.map((m) => m.text), [messages]);
  const { bodyRef, contentRef, listRef, away, hidden, jumpToEnd, start, end, before, after } = useChatScroll(texts, shownCount, loading);

  // Ctrl + wheel must not also zoom the whole page, so the listener cannot be passive.
  useEffect(() => {
    const el = bodyRef.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      if (!e.ctrlKey) return;
      e.preventDefault();
      setScale((s) => {
        const next = nextFontScale(s, e.deltaY);
        if (next !== s) storeFontScale(next);
        return next;
      });
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, [bodyRef]);

  const body = (
    <section
      className={`chat-panel${inline ? " chat-panel-inline" : ""}${attach.dragging ? " chat-dragging" : ""}`}
      aria-label="会话对话"
      {...attach.zoneProps}
      onDragOver={chatAgent ? attach.onDragOver : undefined}
      onDragLeave={attach.onDragLeave}
      onDrop={chatAgent ? attach.onDrop : undefined}
    >
      <header className="chat-head">
        <AgentAvatar id={session.agentId} name={session.agent} />
        <div className="chat-head-text">
          <div className="chat-title">{chatTitle(session.title)}</div>
          <div className="chat-sub">
            {session.agent}
            {session.project ? ` · ${session.project}` : ""}
            {total > 0 ? ` · 本对话 ${formatTokens(total)} tok` : ""}
            {usage.input + usage.output > 0 ? `（本次 ${formatTokens(usage.input)} in / ${formatTokens(usage.output)} out）` : ""}
            {speed !== null ? ` · ${speed} tok/s` : ""}
          </div>
        </div>
        <button
          type="button"
          className="chat-mode"
          data-tip={readOnly ? "当前只读：不改文件、不跑命令" : "当前可改文件；命令仍需批准，-p 模式下会被拒绝"}
          onClick={() => setReadOnly((v) => !v)}
        >
          {readOnly ? "只读" : "可改文件"}
        </button>
        <button type="button" className="chat-close" aria-label="关闭对话" onClick={onClose}>
          ×
        </button>
      </header>
      <div className="chat-body-wrap">
        <div className="chat-body" ref={bodyRef} data-tip="Ctrl + 滚轮可缩放正文" style={{ fontSize: `${12.5 * scale}px` }}>
          <FaceWarmup agent={session.agent} />
          <div className="chat-body-content" ref={contentRef}>
            {loading ? (
              <div className="chat-empty">正在读取会话记录…</div>
            ) : messages.length === 0 && !busy ? (
              <div className="chat-empty">
                {session.agentId === "codex" ? "Codex 的历史记录暂不可读，但可以直接发消息续聊。" : "这个会话还没有可显示的消息，发一句试试。"}
              </div>
            ) : null}
            {messages.length > 0 && (
              <div className="chat-list" ref={listRef} style={{ paddingTop: before, paddingBottom: after, visibility: hidden ? "hidden" : undefined }}>
                {messages.slice(start, end).map((m, k) => (
                  <div key={start + k} className={start + k > 0 ? "chat-row chat-row-gap" : "chat-row"} data-index={start + k}>
                    <ChatMessage message={m} agent={session.agent} cwd={session.cwd} notify={notify} />
                  </div>
                ))}
              </div>
            )}
            {remoteAsked && <ChatMessage message={{ role: "user", text: remoteAsked }} agent={session.agent} cwd={session.cwd} notify={notify} />}
            {busy && (
              <div className="chat-msg chat-msg-assistant chat-streaming">
                <div className="chat-msg-role">
                  {session.agent}
                  {remote && !runId && !sending ? " · 手机端回复中" : ""}
                  {!shownStream && !tools.length ? ` · ${elapsed}s` : ""}
                </div>
                {tools.map((t, i) =>
                  t.result ? (
                    <details key={i} className="chat-tool">
                      <summary>{t.label}</summary>
                      <pre>{t.result}</pre>
                    </details>
                  ) : (
                    <span key={i} className="chat-tool-chip">
                      {t.label}
                    </span>
                  ),
                )}
                {shownStream ? <MarkdownView text={shownStream} /> : (
                  <div className="chat-thinking">
                    正在思考…{elapsed >= 8 ? "（首次回复要加载上下文，通常 5–15 秒；进度会同步到手机上）" : ""}
                  </div>
                )}
                {shownStream && <FileButtons text={shownStream} cwd={session.cwd} notify={notify} />}
              </div>
            )}
            {error && <div className="chat-error">{error}</div>}
          </div>
        </div>
        {away && (
          <button type="button" className="chat-jump" aria-label="跳到最新消息" onClick={jumpToEnd}>
            ↓ 最新消息
          </button>
        )}
      </div>
      <ModelPicker
        key={`${session.agentId}|${session.id}`}
        agentId={session.agentId}
        sessionId={currentId}
        cwd={session.cwd}
        chatAgent={chatAgent}
        busy={busy}
        readOnly={readOnly}
        notify={notify}
      />
      <AttachmentList paths={attachments} notify={notify} onRemove={(p) => setAttachments((l) => l.filter((x) => x !== p))} />
      <footer className="chat-composer">
        <button
          type="button"
          className="chat-attach"
          aria-label="添加附件"
          data-tip="添加附件（PDF / Markdown / HTML / 图片 / 视频等）"
          disabled={!chatAgent || attach.importing}
          onClick={pickFiles}
        >
          <Paperclip size={14} />
        </button>
        <textarea
          ref={inputRef}
          rows={2}
          value={input}
          disabled={!chatAgent}
          placeholder={chatAgent ? "发消息给这个会话，Enter 发送；可直接粘贴截图/文件或文件路径" : `${session.agent} 暂不支持在 Palimar 里续聊`}
          onChange={(e) => setInput(e.target.value)}
          onPaste={chatAgent ? attach.onPaste : undefined}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey) {
              e.preventDefault();
              send();
            }
          }}
        />
        {busy && runId ? (
          <button type="button" className="chat-stop" data-tip="中断这次回复" onClick={stop}>
            停止
          </button>
        ) : busy ? (
          <span className="chat-starting" data-tip="正在启动 Agent 进程">
            启动中…
          </span>
        ) : (
          <button type="button" className="chat-send" disabled={!chatAgent || (!input.trim() && !attachments.length)} onClick={send}>
            发送
          </button>
        )}
      </footer>
    </section>
  );
  if (inline) return body;
  return (
    <div className="chat-drawer">
      <div className="chat-scrim" onClick={onClose} />
      {body}
    </div>
  );
}
