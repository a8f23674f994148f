import { ArrowUpDown, Search, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { api } from "../api/native";
import type { DetectedAgent, ProjectFileHit } from "../api/types";
import { projectSortModes, type SortMode } from "../lib/projectRows";

export function ProjectFilterBar({
  query,
  onQuery,
  sortMode,
  onSortMode,
  agents = [],
  agentFilter = "",
  onAgentFilter,
  showAgentFilter = true,
  onOpenPath,
}: {
  query: string;
  onQuery: (q: string) => void;
  sortMode: SortMode;
  onSortMode: (m: SortMode) => void;
  agents?: DetectedAgent[];
  agentFilter?: string;
  onAgentFilter?: (id: string) => void;
  showAgentFilter?: boolean;
  onOpenPath: (path: string) => void;
}) {
  const [hits, setHits] = useState<ProjectFileHit[]>([]);
  const [searching, setSearching] = useState(false);
  const [sortOpen, setSortOpen] = useState(false);
  const seq = useRef(0);
  const sortBox = useRef<HTMLDivElement>(null);
  const text = query.trim();
  const tooShort = Array.from(text).length < 2;
  // Text too short to search drops the last results, so they never come back with a
  // later query.
  const [wasTooShort, setWasTooShort] = useState(tooShort);
  if (wasTooShort !== tooShort) {
    setWasTooShort(tooShort);
    if (tooShort) {
      setHits([]);
      setSearching(false);
    }
  }

  useEffect(() => {
    const mine = ++seq.current;
    if (tooShort) return;
    const timer = setTimeout(() => {
      setSearching(true);
      api
        .searchProjectFiles(text, 60)
        .then((list) => mine === seq.current && setHits(list ?? []))
        .catch(() => mine === seq.current && setHits([]))
        .finally(() => mine === seq.current && setSearching(false));
    }, 320);
    return () => clearTimeout(timer);
  }, [text, tooShort]);

  useEffect(() => {
    if (!sortOpen) return;
    const onDown = (e: PointerEvent) => {
      if (sortBox.current && !sortBox.current.contains(e.target as Node)) setSortOpen(false);
    };
    document.addEventListener("pointerdown", onDown);
    return () => document.removeEventListener("pointerdown", onDown);
  }, [sortOpen]);

  const label = projectSortModes.find((m) => m.id === sortMode)?.label ?? "默认";
  const showHits = !tooShort && (searching || hits.length > 0);
  return (
    <div className="project-search-bar" data-no-detail>
      <div className="project-search-row">
        <label className="project-search-input">
          <Search size={15} />
          <input value={query} placeholder="搜索项目名、显示名或项目内文件…" onChange={(e) => onQuery(e.target.value)} />
          {query && (
            <button className="icon-btn" aria-label="清空" data-tip="清空" onClick={() => onQuery("")}>
              <X size={13} />
            </button>
          )}
        </label>
        <div className="project-sort" ref={sortBox}>
          <button className="btn sm" data-tip="排序方式" onClick={() => setSortOpen((o) => !o)}>
            <ArrowUpDown size={13} />
            {label}
          </button>
          {sortOpen && (
            <div className="project-sort-menu">
              {projectSortModes.map((m) => (
                <button
                  key={m.id}
                  className={m.id === sortMode ? "active" : ""}
                  onClick={() => {
                    onSortMode(m.id);
                    setSortOpen(false);
                  }}
                >
                  {m.label}
                </button>
              ))}
            </div>
          )}
        </div>
        {showAgentFilter && (
          <select className="select project-agent-filter" data-tip="按 Agent 筛选" value={agentFilter} onChange={(e) => onAgentFilter?.(e.target.value)}>
            <option value="">全部 Agent</option>
            {agents
              .filter((a) => a.installed)
              .map((a) => (
                <option key={a.id} value={a.id}>
                  {a.name}
                </option>
              ))}
          </select>
        )}
      </div>
      {showHits && (
        <div className="project-file-hits">
          <div className="project-file-hits-head">
            {searching ? "正在搜索项目文件…" : `文件匹配 ${hits.length}`}
            {!searching && <span className="muted">点击打开文件</span>}
          </div>
          {hits.map((h) => (
            <button key={h.path} className="project-file-hit" data-tip={h.path} onClick={() => onOpenPath(h.path)}>
              <span className="chip">{h.projectName}</span>
              <span className="mono">{h.relative}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
