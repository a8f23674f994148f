// The chat panel's body: the history drawn a window at a time, a prompt sent from
// elsewhere, the reply being streamed and the error, with the jump to the newest message
// and the text scale. The drawn rows change as the reader scrolls; they live here so
// that drawing them renders nothing else of the panel.
import { memo, useEffect, useMemo, useState } from "react";
import type { AgentSession } from "../../api/types";
import { MarkdownView } from "../../components/markdown/MarkdownView";
import type { ChatMessageItem, ToolItem } from "./chatRun";
import { nextFontScale, readFontScale, storeFontScale } from "./chatStream";
import { FaceWarmup } from "./FaceWarmup";
import { ChatMessage, FileButtons, useElapsedSeconds, type Notify } from "./SessionChatPanelParts";
import { useChatScroll } from "./useChatScroll";

/** The reply being written, here or elsewhere. */
export interface ShownReply {
  /** Written elsewhere (the phone) and not by this panel. */
  elsewhere: boolean;
  text: string;
  tools: ToolItem[];
}

export interface ChatMessageListProps {
  session: AgentSession;
  messages: ChatMessageItem[];
  loading: boolean;
  /** A prompt sent from elsewhere, shown below the messages. */
  remoteAsked: string;
  /** Shown while a reply runs in any way. */
  reply: ShownReply | null;
  error: string;
  notify: Notify;
}

// Typing in the composer renders the panel, not the list.
export const ChatMessageList = memo(function ChatMessageList({ session, messages, loading, remoteAsked, reply, error, notify }: ChatMessageListProps) {
  const [scale, setScale] = useState(readFontScale);
  const texts = useMemo(() => messages.map((m) => m.text), [messages]);
  const shownCount = messages.length + (remoteAsked ? 1 : 0);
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

  return (
    <div className="chat-body-wrap">
      <div className="chat-body" ref={bodyRef} data-tip="Ctrl + 滚轮可缩放正文" style={{ fontSize: `${12.5 * scale}px` }}>
        <FaceWarmup agent={session.agent} />
        <div className="chat-body-content" ref={contentRef}>
          {loading ? (
            <div className="chat-empty">正在读取会话记录…</div>
          ) : messages.length === 0 && !reply ? (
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
          {reply && <StreamingReply reply={reply} agent={session.agent} cwd={session.cwd} notify={notify} />}
          {error && <div className="chat-error">{error}</div>}
        </div>
      </div>
      {away && (
        <button type="button" className="chat-jump" aria-label="跳到最新消息" onClick={jumpToEnd}>
          ↓ 最新消息
        </button>
      )}
    </div>
  );
});

function StreamingReply({ reply, agent, cwd, notify }: { reply: ShownReply; agent: string; cwd: string; notify: Notify }) {
  const elapsed = useElapsedSeconds(true);
  const { text, tools } = reply;
  return (
    <div className="chat-msg chat-msg-assistant chat-streaming">
      <div className="chat-msg-role">
        {agent}
        {reply.elsewhere ? " · 手机端回复中" : ""}
        {!text && !tools.length ? ` · ${elapsed}s` : ""}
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
      {text ? <MarkdownView text={text} /> : <div className="chat-thinking">正在思考…{elapsed >= 8 ? "（首次回复要加载上下文，通常 5–15 秒；进度会同步到手机上）" : ""}</div>}
      {text && <FileButtons text={text} cwd={cwd} notify={notify} />}
    </div>
  );
}
