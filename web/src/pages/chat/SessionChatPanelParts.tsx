// Pieces of the session chat panel: a message, the file buttons under a reply, the
// attachment chips and the elapsed-seconds counter.
import { memo, useEffect, useMemo, useState } from "react";
import { errorText } from "../../api/bridge";
import { api } from "../../api/native";
import { MarkdownView } from "../../components/markdown/MarkdownView";
import { copyText } from "../../lib/copy";
import { extractFilePaths, fileBaseName, parentDirectory } from "../../lib/paths";
import type { ChatMessageItem } from "./chatRun";

export type { ChatMessageItem } from "./chatRun";

export type Notify = ((tone: "info" | "error", text: string) => void) | undefined;

/** The files a reply names, as buttons that open the folder holding each. */
export function FileButtons({ text, cwd, notify }: { text: string; cwd: string; notify: Notify }) {
  const paths = useMemo(() => extractFilePaths(text, cwd || undefined).slice(0, 8), [text, cwd]);
  if (!paths.length) return null;
  return (
    <div className="chat-files">
      {paths.map((p) => (
        <button
          key={p}
          type="button"
          className="chat-file"
          data-tip="单击打开所在文件夹"
          aria-label={p}
          onClick={() => void api.openPath(parentDirectory(p)).catch((e: unknown) => notify?.("error", errorText(e)))}
        >
          {fileBaseName(p)}
        </button>
      ))}
    </div>
  );
}

export const ChatMessage = memo(function ChatMessage({
  message,
  agent,
  cwd,
  notify,
}: {
  message: ChatMessageItem;
  agent: string;
  cwd: string;
  notify: Notify;
}) {
  return (
    <div className={`chat-msg chat-msg-${message.role}`}>
      <div className="chat-msg-role">
        {message.role === "user" ? "我" : agent}
        <button
          type="button"
          className="chat-copy"
          data-tip="复制这条消息"
          onClick={() => void copyText(message.text).then((ok) => notify?.(ok ? "info" : "error", ok ? "已复制" : "复制失败，请重试"))}
        >
          复制
        </button>
      </div>
      <MarkdownView text={message.text} />
      {message.role === "assistant" && <FileButtons text={message.text} cwd={cwd} notify={notify} />}
    </div>
  );
});

/** Whole seconds since `active` last became true; 0 while it is false. */
export function useElapsedSeconds(active: boolean): number {
  const [seconds, setSeconds] = useState(0);
  useEffect(() => {
    if (!active) return;
    const start = Date.now();
    const timer = setInterval(() => setSeconds(Math.floor((Date.now() - start) / 1000)), 1000);
    return () => {
      clearInterval(timer);
      setSeconds(0);
    };
  }, [active]);
  return active ? seconds : 0;
}

export function AttachmentList({
  paths,
  onRemove,
  notify,
}: {
  paths: string[];
  onRemove: (path: string) => void;
  notify: Notify;
}) {
  if (!paths.length) return null;
  return (
    <div className="chat-attachments">
      {paths.map((p) => (
        <span
          key={p}
          className="chat-attachment"
          tabIndex={0}
          data-tip={`${p}（Ctrl+C 复制路径）`}
          onKeyDown={(e) => {
            if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "c") {
              e.preventDefault();
              void copyText(p).then((ok) => notify?.(ok ? "info" : "error", ok ? "已复制附件路径" : "复制失败，请重试"));
            }
          }}
        >
          {fileBaseName(p)}
          <button type="button" aria-label="移除" data-tip="移除" onClick={() => onRemove(p)}>
            ×
          </button>
        </span>
      ))}
    </div>
  );
}
