import { MessageSquarePlus, Search, Trash2, X } from "lucide-react";
import { useState } from "react";
import type { AssistantState } from "../../assistant/AssistantProvider";
import { formatRelativeTime } from "../../lib/format";
import { filterConversations, groupByDay } from "./assistantView";

/** The conversations by day, with their search, and the model's state at the foot. */
export function AssistantRail({ a, now }: { a: AssistantState; now: number }) {
  const [searchOpen, setSearchOpen] = useState(false);
  const [search, setSearch] = useState("");
  const shown = filterConversations(a.conversations, searchOpen ? search : "");
  return (
    <aside className="assistant-rail">
      <div className="rail-head">
        <span>对话</span>
        <button
          className={`icon-btn rail-search-toggle${searchOpen ? " active" : ""}`}
          aria-label="搜索对话" data-tip="搜索对话"
          onClick={() => {
            if (searchOpen) setSearch("");
            setSearchOpen(!searchOpen);
          }}
        >
          <Search size={14} />
        </button>
      </div>
      {searchOpen && (
        <div className="rail-search">
          <input className="input rail-search-input" autoFocus placeholder="搜索对话" value={search} onChange={(e) => setSearch(e.target.value)} />
          {search && (
            <button className="icon-btn" aria-label="清空搜索" data-tip="清空搜索" onClick={() => setSearch("")}>
              <X size={13} />
            </button>
          )}
        </div>
      )}
      <button className="btn sm" onClick={a.newConversation}>
        <MessageSquarePlus size={14} /> 新聊天
      </button>
      {shown.length === 0 && <div className="muted rail-empty">{searchOpen && search.trim() ? "没有匹配的对话。" : "还没有对话。"}</div>}
      {groupByDay(shown, now).map((g) => (
        <div key={g.label} className="rail-group">
          <div className="rail-group-label">{g.label}</div>
          {g.items.map((c) => (
            <div key={c.id} className={`rail-item${c.id === a.activeId ? " active" : ""}`} onClick={() => a.setActive(c.id)}>
              <span className="rail-title">{c.title || "新对话"}</span>
              <span className="muted">
                {c.messages.length} 条 · {formatRelativeTime(new Date(c.updatedAt).toISOString())}
              </span>
              <button
                className="icon-btn"
                aria-label="删除对话" data-tip="删除对话"
                onClick={(e) => {
                  e.stopPropagation();
                  a.deleteConversation(c.id);
                }}
              >
                <Trash2 size={13} />
              </button>
            </div>
          ))}
        </div>
      ))}
      <div className="rail-foot">
        <span className={`dock-dot${a.ready ? " ok" : ""}`} />
        <span>{a.status?.model || "未配置模型"}</span>
        <span className="muted">{a.ready ? "已连接" : "待配置模型"}</span>
        <button className="icon-btn" aria-label="清空当前对话" data-tip="清空当前对话" onClick={a.clear}>
          <Trash2 size={13} />
        </button>
      </div>
    </aside>
  );
}
