import { Send } from "lucide-react";
import { useState, type RefObject } from "react";
import type { Attachment } from "../../api/types";
import type { AssistantState } from "../../assistant/AssistantProvider";
import { AttachmentChips, AttachmentPickButton } from "../../attachments/AttachmentViews";
import { useAttachmentInput } from "../../attachments/useAttachmentInput";
import type { Notify } from "../../components/ToastStack";
import { modes } from "./modes";

/** The input with its attachments, the permission modes and the send button. */
export function AssistantComposer({
  a,
  projectCount,
  openCount,
  runningCount,
  inputRef,
  notify,
  onPreview,
  onShowModel,
}: {
  a: AssistantState;
  projectCount: number;
  openCount: number;
  runningCount: number;
  inputRef: RefObject<HTMLTextAreaElement | null>;
  notify: Notify;
  onPreview: (item: Attachment) => void;
  onShowModel: () => void;
}) {
  const [pending, setPending] = useState<Attachment[]>([]);
  const attach = useAttachmentInput((items) => setPending((p) => [...p, ...items]), notify, "assistant-composer");
  const submit = () => {
    if (!a.ready || a.sending || (!a.input.trim() && pending.length === 0)) return;
    const files = pending;
    setPending([]);
    a.send(undefined, files);
  };
  return (
    <div className="assistant-composer">
      <div className="assistant-chips">
        <span className="chip">本机工作台</span>
        <span className="chip">{projectCount} 个项目</span>
        <span className="chip">{openCount} 条待办</span>
        {runningCount > 0 && (
          <span className="chip assistant-running-chip">
            <span className="dock-dot ok live" /> {runningCount} 个任务运行中
          </span>
        )}
      </div>
      <textarea
        ref={inputRef}
        className="assistant-input"
        rows={2}
        placeholder="随心输入，Enter 发送；可直接粘贴或拖入图片、视频、md 等文件"
        disabled={a.sending}
        value={a.input}
        onChange={(e) => a.setInput(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !e.shiftKey) {
            e.preventDefault();
            submit();
          }
        }}
        {...attach.fieldProps}
      />
      <AttachmentChips items={pending} onPreview={onPreview} onRemove={(i) => setPending((p) => p.filter((_, k) => k !== i))} />
      <div className="assistant-composer-row">
        <AttachmentPickButton disabled={a.sending} notify={notify} onPicked={(items) => setPending((p) => [...p, ...items])} />
        <span className="muted assistant-attach-note">支持粘贴/拖拽；图片作为多模态输入，视频与 md 等文件发送本地路径和文本摘要</span>
        <div className="assistant-modes">
          {modes.map((m) => (
            <button key={m.id} className={`btn sm${m.id === a.mode ? " active" : ""}`} data-tip={m.description} onClick={() => a.setMode(m.id)}>
              <m.icon size={13} /> {m.label}
            </button>
          ))}
        </div>
        <button
          className="btn sm assistant-model-btn"
          data-tip={a.ready ? "模型已连接，点击查看设置" : "配置模型与 API Key"}
          onClick={onShowModel}
        >
          {a.status?.model || "未配置模型"}
        </button>
        <button className="btn primary sm assistant-send" disabled={!a.ready || a.sending || (!a.input.trim() && pending.length === 0)} aria-label={a.sending ? "正在处理" : a.ready ? "发送（Enter）" : "先配置模型与 API Key"} data-tip={a.sending ? "正在处理" : a.ready ? "发送（Enter）" : "先配置模型与 API Key"} onClick={submit}>
          <Send size={14} />
        </button>
      </div>
      <div className="muted">Enter 发送 · Shift+Enter 换行 · 拖入待办可交给项目 Agent</div>
    </div>
  );
}
