import { FileText, FolderCog, ListTodo, Loader2, MessageSquare, Search, X, type LucideIcon } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { errorText } from "../api/bridge";
import { api } from "../api/native";
import type { SearchHit, Snapshot } from "../api/types";
import { useLatest } from "../lib/useLatest";
import "./search.css";

const GROUPS: { kind: string; label: string; icon: LucideIcon }[] = [
  { kind: "project", label: "项目", icon: FolderCog },
  { kind: "session", label: "Agent 对话", icon: MessageSquare },
  { kind: "todo", label: "待办", icon: ListTodo },
  { kind: "entry", label: "账本", icon: FileText },
];
const DELAY_MS = 220;
const LIMIT = 40;

export interface GlobalSearchProps {
  snapshot: Snapshot;
  onClose: () => void;
  onOpenProject: (projectId: string) => void;
  onOpenTodo: (hit: SearchHit) => void;
  onOpenEntry: (hit: SearchHit) => void;
  onOpenSession: (hit: SearchHit) => void;
}

/** Hits grouped by kind in display order; any unknown kind counts as an entry. */
export function groupHits(hits: SearchHit[]): { kind: string; label: string; icon: LucideIcon; hits: SearchHit[] }[] {
  const known = new Set(GROUPS.map((g) => g.kind));
  return GROUPS.map((g) => ({ ...g, hits: hits.filter((h) => (known.has(h.kind) ? h.kind : "entry") === g.kind) })).filter((g) => g.hits.length > 0);
}

export function GlobalSearch({ snapshot, onClose, onOpenProject, onOpenTodo, onOpenEntry, onOpenSession }: GlobalSearchProps) {
  const [query, setQuery] = useState("");
  const [hits, setHits] = useState<SearchHit[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState("");
  const input = useRef<HTMLInputElement>(null);
  const latestQuery = useRef("");
  const close = useLatest(onClose);

  useEffect(() => input.current?.focus(), []);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !e.isComposing) close.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [close]);

  const trimmed = query.trim();
  useEffect(() => {
    latestQuery.current = trimmed;
    if (Array.from(trimmed).length < 2) return;
    const timer = setTimeout(() => {
      api
        .globalSearch(trimmed, LIMIT)
        .then((answer) => {
          if (latestQuery.current !== trimmed) return;
          setHits(Array.isArray(answer) ? answer : []);
          setError("");
        })
        .catch((e) => {
          if (latestQuery.current === trimmed) setError(errorText(e));
        })
        .finally(() => {
          if (latestQuery.current === trimmed) setLoading(false);
        });
    }, DELAY_MS);
    return () => clearTimeout(timer);
  }, [trimmed]);

  const onChange = (text: string) => {
    setQuery(text);
    if (Array.from(text.trim()).length < 2) {
      setHits([]);
      setError("");
      setLoading(false);
    } else {
      setLoading(true);
    }
  };

  const choose = (hit: SearchHit) => {
    if (hit.kind === "project") {
      const byName = (snapshot.projects ?? []).find((p) => p.name === hit.project);
      onOpenProject(hit.projectId || byName?.id || "");
    } else if (hit.kind === "todo") onOpenTodo(hit);
    else if (hit.kind === "session") onOpenSession(hit);
    else onOpenEntry(hit);
  };

  const short = Array.from(trimmed).length < 2;
  const groups = groupHits(hits);
  let body;
  if (short) body = <div className="global-search-hint muted">输入至少两个字。会同时检索项目名称/备注、待办、账本以及最近的 Agent 对话正文。</div>;
  else if (error) body = <div className="global-search-error">{error}</div>;
  else if (groups.length === 0 && !loading) body = <div className="global-search-empty muted">没有找到「{trimmed}」相关内容。</div>;
  else
    body = groups.map((g) => (
      <section key={g.kind} className="global-search-group">
        <h4>{g.label}</h4>
        {g.hits.map((h, i) => (
          <button key={`${g.kind}-${i}`} className={`global-search-hit hit-${g.kind}`} onClick={() => choose(h)}>
            <g.icon size={15} />
            <span className="hit-text">
              <span className="hit-title">{h.title || "（无标题）"}</span>
              <span className="hit-subtitle muted">{h.subtitle}</span>
            </span>
          </button>
        ))}
      </section>
    ));

  return (
    <div
      className="global-search-scrim"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div className="global-search" role="dialog" aria-modal="true" onMouseDown={(e) => e.stopPropagation()}>
        <div className="global-search-head">
          <Search size={16} />
          <input ref={input} value={query} placeholder="搜索项目、待办、账本和所有 Agent 对话…" onChange={(e) => onChange(e.target.value)} />
          {loading && <Loader2 size={15} className="spin" />}
          <button className="icon-btn" aria-label="关闭搜索" onClick={onClose}>
            <X size={16} />
          </button>
        </div>
        <div className="global-search-body">{body}</div>
      </div>
    </div>
  );
}
