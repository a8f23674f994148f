import { CalendarClock, Copy, ListTodo, NotebookPen, ShieldCheck, Sparkles, type LucideIcon } from "lucide-react";
import type { Attachment } from "../../api/types";
import type { AssistantMode, ChatMessage } from "../../assistant/conversations";
import { AttachmentChips } from "../../attachments/AttachmentViews";
import type { Notify } from "../../components/ToastStack";
import { MarkdownView } from "../../components/markdown/MarkdownView";
import { copyText } from "../../lib/copy";
import { modeOf } from "./modes";

const suggestions: { icon: LucideIcon; label: string; prompt: string }[] = [
  { icon: CalendarClock, label: "总结最近 7 天进展", prompt: "总结最近 7 天的账本记录和项目进展，并给我下一步建议" },
  { icon: ListTodo, label: "列出未完成待办", prompt: "列出未完成待办，并按紧急程度和项目分组" },
  { icon: ShieldCheck, label: "检查待审批提交", prompt: "检查当前待审批的提交建议，告诉我风险和需要先处理哪几条" },
  { icon: NotebookPen, label: "写一条速记", prompt: "帮我把今天最重要的一件事写成一条速记" },
];

export function MessageView({
  message,
  last,
  canRegenerate,
  onRegenerate,
  onPreview,
  notify,
}: {
  message: ChatMessage;
  last: boolean;
  canRegenerate: boolean;
  onRegenerate: () => void;
  onPreview: (item: Attachment) => void;
  notify: Notify;
}) {
  const steps = (message.thinking?.length ?? 0) + (message.actions?.length ?? 0);
  return (
    <div className={`assistant-msg ${message.role}${message.error ? " error" : ""}`}>
      {message.role === "assistant" && (
        <div className="assistant-role">
          <Sparkles size={12} /> AI 助理{message.elapsedMs != null && <span className="muted"> {(message.elapsedMs / 1000).toFixed(1)}s</span>}
        </div>
      )}
      <div className="assistant-content">{message.role === "assistant" ? <MarkdownView text={message.content} /> : message.content}</div>
      {message.attachments && message.attachments.length > 0 && <AttachmentChips items={message.attachments} onPreview={onPreview} />}
      {steps > 0 && (
        <details className="assistant-think">
          <summary> 思考过程 · {steps} 步 · 点击展开</summary>
          {message.thinking?.map((t, i) => (
            <div key={`t${i}`}>{t}</div>
          ))}
          {message.actions?.map((x, i) => (
            <div key={`a${i}`} className="assistant-action">
              <span className={`dock-dot${x.ok ? " ok" : " failed"}`} /> <strong>{x.tool}</strong> {x.summary}
            </div>
          ))}
        </details>
      )}
      <div className="assistant-msg-actions">
        <button
          className="btn sm"
          onClick={() =>
            copyText(message.content)
              .then((ok) => notify(ok ? "ok" : "error", ok ? "已复制" : "复制失败"))
              .catch(() => notify("error", "复制失败"))
          }
        >
          <Copy size={12} /> 复制
        </button>
        {last && (
          <button className="btn sm" disabled={!canRegenerate} onClick={onRegenerate}>
            重新生成
          </button>
        )}
      </div>
    </div>
  );
}

/** The empty conversation: what the current mode allows, and a few prompts to start from. */
export function AssistantHero({ mode, onPick }: { mode: AssistantMode; onPick: (prompt: string) => void }) {
  const { label, description } = modeOf(mode);
  return (
    <div className="assistant-hero">
      <h2>我们应该在 Palimar 中做些什么？</h2>
      <p>
        {mode === "execute" ? "执行模式下 AI 可以运行命令、读写文件、联网并启动项目 Agent。" : `当前是${label}模式：${description}，不会动你的电脑。`}
        拖一条待办进来，AI 会拆解后交给项目自己的 Agent。
      </p>
      <div className="assistant-suggestions">
        {suggestions.map((s) => (
          <button key={s.label} className="btn sm" onClick={() => onPick(s.prompt)}>
            <s.icon size={14} /> {s.label}
          </button>
        ))}
      </div>
    </div>
  );
}
