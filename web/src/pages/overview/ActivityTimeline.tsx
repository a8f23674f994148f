import { Trash2 } from "lucide-react";
import type { LedgerEntry } from "../../api/types";
import { formatDateTime, formatRelativeTime } from "../../lib/format";
import { entryKindStyle, toneColors } from "../../lib/kinds";

export function ActivityTimeline({
  entries,
  showProject = true,
  onDelete,
}: {
  entries: LedgerEntry[];
  showProject?: boolean;
  onDelete?: (id: string) => void;
}) {
  if (!entries.length) return <div className="muted" style={{ fontSize: 12 }}>暂无活动记录</div>;
  return (
    <div className="timeline">
      {entries.map((e) => {
        const style = entryKindStyle(e.kind);
        const title = e.summary || e.message || "（无摘要）";
        return (
          <div key={e.id} className="tl-item" data-tip={e.summary ?? ""}>
            <div className="tl-rail">
              <span className="tl-dot" style={{ ["--tone" as string]: toneColors[style.tone] }} />
            </div>
            <div className="tl-body" data-expandable data-expandable-title={`${style.label}详情`}>
              <div className="tl-title">{title}</div>
              <div className="tl-sub">
                <span className={`chip ${style.tone}`}>{style.label}</span>
                {showProject && e.project && <span>{e.project}</span>}
                <span>{e.agent || "未知 Agent"}</span>
                {e.versionTag && e.versionTag !== "unversioned" && <span className="mono">{e.versionTag}</span>}
                <span data-tip={formatDateTime(e.timestamp)}>{formatRelativeTime(e.timestamp)}</span>
              </div>
            </div>
            {onDelete ? (
              <button className="icon-btn tl-del" aria-label="删除这条记录" data-tip="删除这条记录" onClick={() => onDelete(e.id)}>
                <Trash2 size={13} />
              </button>
            ) : (
              <span />
            )}
          </div>
        );
      })}
    </div>
  );
}
