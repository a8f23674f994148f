// The chat panel's composer: the paper clip, the input (Enter sends, Shift+Enter breaks
// the line, pasted files and paths become attachments) and the send or stop button.
import { Paperclip } from "lucide-react";
import type { ClipboardEvent, RefObject } from "react";

export interface ChatComposerProps {
  inputRef: RefObject<HTMLTextAreaElement | null>;
  agent: string;
  chatAgent: boolean;
  input: string;
  onInput: (text: string) => void;
  hasAttachments: boolean;
  importing: boolean;
  onPaste: (e: ClipboardEvent) => void;
  /** What the button offers: to send, to stop the reply, or neither while it starts. */
  state: "send" | "stop" | "starting";
  onPick: () => void;
  onSend: () => void;
  onStop: () => void;
}

export function ChatComposer({ inputRef, agent, chatAgent, input, onInput, hasAttachments, importing, onPaste, state, onPick, onSend, onStop }: ChatComposerProps) {
  return (
    <footer className="chat-composer">
      <button
        type="button"
        className="chat-attach"
        aria-label="添加附件"
        data-tip="添加附件（PDF / Markdown / HTML / 图片 / 视频等）"
        disabled={!chatAgent || importing}
        onClick={onPick}
      >
        <Paperclip size={14} />
      </button>
      <textarea
        ref={inputRef}
        rows={2}
        value={input}
        disabled={!chatAgent}
        placeholder={chatAgent ? "发消息给这个会话，Enter 发送；可直接粘贴截图/文件或文件路径" : `${agent} 暂不支持在 Palimar 里续聊`}
        onChange={(e) => onInput(e.target.value)}
        onPaste={chatAgent ? onPaste : undefined}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !e.shiftKey) {
            e.preventDefault();
            onSend();
          }
        }}
      />
      {state === "stop" ? (
        <button type="button" className="chat-stop" data-tip="中断这次回复" onClick={onStop}>
          停止
        </button>
      ) : state === "starting" ? (
        <span className="chat-starting" data-tip="正在启动 Agent 进程">
          启动中…
        </span>
      ) : (
        <button type="button" className="chat-send" disabled={!chatAgent || (!input.trim() && !hasAttachments)} onClick={onSend}>
          发送
        </button>
      )}
    </footer>
  );
}
