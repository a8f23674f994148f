// The chat panel's head: who and what the session is, the tokens it has used and the
// speed of the last reply, the read-only switch and the close button.
import type { AgentSession } from "../../api/types";
import { AgentAvatar } from "../../components/AgentAvatar";
import type { ChatRunState } from "./chatRun";
import { chatTitle, formatTokens } from "./chatStream";

export interface ChatHeaderProps {
  session: AgentSession;
  usage: ChatRunState["usage"];
  speed: number | null;
  readOnly: boolean;
  onToggleReadOnly: () => void;
  onClose: () => void;
}

export function ChatHeader({ session, usage, speed, readOnly, onToggleReadOnly, onClose }: ChatHeaderProps) {
  const total = session.tokens + usage.input + usage.output;
  return (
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
        onClick={onToggleReadOnly}
      >
        {readOnly ? "只读" : "可改文件"}
      </button>
      <button type="button" className="chat-close" aria-label="关闭对话" onClick={onClose}>
        ×
      </button>
    </header>
  );
}
