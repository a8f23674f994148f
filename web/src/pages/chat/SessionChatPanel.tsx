// Continuing one agent session from the window: its history, a composer, and the reply
// streamed in over "session-chat". The agents page opens it as a drawer
// (<SessionChatPanel session={s} onClose={...} runs={snapshot.chatRuns} notify={...} />);
// the workspace drawer shows it inline (inline).
import { useCallback, useDeferredValue, useEffect, useMemo, useRef, useState } from "react";
import { openDialog } from "../../api/bridge";
import type { AgentSession, Attachment, ChatRun } from "../../api/types";
import { useAttachmentInput } from "../../attachments/useAttachmentInput";
import type { ToastKind } from "../../components/ToastStack";
import { fileBaseName } from "../../lib/paths";
import { touchRecentChatProject } from "../../lib/recent";
import { useAction } from "../../lib/useAsync";
import "../../styles/chat.css";
import { ChatComposer } from "./ChatComposer";
import { ChatHeader } from "./ChatHeader";
import { ChatMessageList } from "./ChatMessageList";
import { addAttachmentPaths, CHAT_AGENTS, droppedFilePaths, remotePrompt, sentMessageText } from "./chatStream";
import { ModelPicker } from "./SessionChatPanelModels";
import { AttachmentList } from "./SessionChatPanelParts";
import { useChatRun } from "./useChatRun";

export type { ChatMessageItem } from "./chatRun";

export interface SessionChatPanelProps {
  session: AgentSession;
  onClose: () => void;
  onDone?: (sessionId: string) => void;
  notify?: (tone: "info" | "error", text: string) => void;
  inline?: boolean;
  runs?: ChatRun[];
}

export function SessionChatPanel(props: SessionChatPanelProps) {
  // A session is drawn in a render the page may pause between components: mounting the
  // whole panel inside the click that chose it would hold the page for more than a frame.
  const session = useDeferredValue(props.session, null);
  if (!session) return null;
  // A new session starts with fresh state: nothing of the previous one's run or history
  // can leak into it.
  return <ChatPanelBody key={`${session.agentId}|${session.id}|${session.source}`} {...props} session={session} />;
}

function ChatPanelBody({ session, onClose, onDone, notify, inline = false, runs = [] }: SessionChatPanelProps) {
  const chatAgent = CHAT_AGENTS.has(session.agentId);
  const [input, setInput] = useState("");
  const [attachments, setAttachments] = useState<string[]>([]);
  const [readOnly, setReadOnly] = useState(false);
  const inputRef = useRef<HTMLTextAreaElement>(null);
  const toast = useCallback((kind: ToastKind, text: string) => notify?.(kind === "error" ? "error" : "info", text), [notify]);
  const { state, remote, running, busy, send: sendRun, stop } = useChatRun(session, runs, toast, onDone);
  const { messages } = state;

  const addAttachments = useCallback((items: Attachment[], dropped?: string[]) => {
    const paths = items.length ? items.map((a) => a.path) : droppedFilePaths(dropped ?? []);
    setAttachments((list) => addAttachmentPaths(list, paths));
  }, []);
  const attach = useAttachmentInput(addAttachments, toast, chatAgent ? `session-chat-${session.agentId}-${session.id}` : undefined, true);
  const picker = useAction(() => openDialog({ multiple: true, directory: false, title: "添加附件" }), toast);
  const pickFiles = () => {
    // Picked in a file dialog: files, whatever their names look like.
    void picker.run().then((picked) => setAttachments((list) => addAttachmentPaths(list, picked ? (Array.isArray(picked) ? picked : [picked]) : [])));
  };

  useEffect(() => {
    touchRecentChatProject(session.cwd || session.project);
    // Focusing lays out the whole new panel at once; in a task of its own, the click that
    // opened the panel does not also pay for that.
    const focus = setTimeout(() => inputRef.current?.focus(), 0);
    return () => clearTimeout(focus);
  }, [session.cwd, session.project]);

  const send = () => {
    const text = input.trim();
    if ((!text && !attachments.length) || !chatAgent || busy) return;
    sendRun({ shown: sentMessageText(text, attachments.map(fileBaseName)), text: text || "请查看附件", attachments, readOnly });
    setInput("");
    setAttachments([]);
  };

  const shownStream = state.streamText || (remote ? remote.text : "");
  const remoteAsked = remote ? remotePrompt(remote.prompt, messages) : "";
  const elsewhere = !!remote && !running;
  const reply = useMemo(() => (busy ? { elsewhere, text: shownStream, tools: state.tools } : null), [busy, elsewhere, shownStream, state.tools]);

  const body = (
    <section
      className={`chat-panel${inline ? " chat-panel-inline" : ""}${attach.dragging ? " chat-dragging" : ""}`}
      aria-label="会话对话"
      {...attach.zoneProps}
      onDragOver={chatAgent ? attach.onDragOver : undefined}
      onDragLeave={attach.onDragLeave}
      onDrop={chatAgent ? attach.onDrop : undefined}
    >
      <ChatHeader session={session} usage={state.usage} speed={state.speed} readOnly={readOnly} onToggleReadOnly={() => setReadOnly((v) => !v)} onClose={onClose} />
      <ChatMessageList session={session} messages={messages} loading={state.loading} remoteAsked={remoteAsked} reply={reply} error={state.error} notify={notify} />
      <ModelPicker
        key={`${session.agentId}|${session.id}`}
        agentId={session.agentId}
        sessionId={state.currentId}
        cwd={session.cwd}
        chatAgent={chatAgent}
        busy={busy}
        readOnly={readOnly}
        notify={notify}
      />
      <AttachmentList paths={attachments} notify={notify} onRemove={(p) => setAttachments((l) => l.filter((x) => x !== p))} />
      <ChatComposer
        inputRef={inputRef}
        agent={session.agent}
        chatAgent={chatAgent}
        input={input}
        onInput={setInput}
        hasAttachments={attachments.length > 0}
        importing={attach.importing}
        onPaste={attach.onPaste}
        state={busy && state.runId ? "stop" : busy ? "starting" : "send"}
        onPick={pickFiles}
        onSend={send}
        onStop={stop}
      />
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
