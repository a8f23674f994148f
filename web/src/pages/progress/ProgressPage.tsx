import { ChartNoAxesCombined, Copy, FolderOpen, GitCommitHorizontal, RefreshCw } from "lucide-react";
import { useMemo, useRef, useState } from "react";
import { api } from "../../api/native";
import type { CommitInfo, LedgerEntry, Project, Snapshot } from "../../api/types";
import { copyText } from "../../lib/copy";
import { formatDateTime, formatTokens } from "../../lib/format";
import { entryKindStyle } from "../../lib/kinds";
import { touchRecentProject } from "../../lib/recent";
import { useAction, useLoad } from "../../lib/useAsync";
import { useShell } from "../../shell/context";
import { isVersioned, matchingEntry, pageProject, projectEntries, restoreCommand, sizeText } from "./model";
import { GithubRepoPanel } from "./GithubRepoPanel";
import { ProgressTrendChart } from "./ProgressTrendChart";

const COMMIT_LIMIT = 200;
const RECENT_ENTRIES = 40;

export function ProgressPage({ snapshot, selectedProjectId }: { snapshot: Snapshot; selectedProjectId?: string }) {
  const project = pageProject(snapshot, selectedProjectId);
  if (!project) {
    return (
      <div className="empty">
        <div className="empty-icon">
          <ChartNoAxesCombined size={22} />
        </div>
        <h3>还没有可绘制的项目</h3>
        <p>先登记一个项目，再注入记账契约。Agent 产生的第一条记录会成为折线的原点。</p>
      </div>
    );
  }
  // Keyed by the project, so its commits, expanded rows and chart window start afresh.
  return <ProjectProgress key={project.id} snapshot={snapshot} project={project} />;
}

function ProjectProgress({ snapshot, project }: { snapshot: Snapshot; project: Project }) {
  const { notify, onSelectProject, onOpenPath } = useShell();
  const projectId = project.id;
  const isGit = !!project.isGit;
  const entries = useMemo(() => projectEntries(snapshot.entries ?? [], project), [snapshot.entries, project]);
  const versioned = useMemo(() => entries.filter(isVersioned), [entries]);

  const [commits, setCommits] = useState<CommitInfo[]>([]);
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set());
  // Each read of the commits counts; an answer to a read that a later one overtook is dropped.
  const request = useRef(0);

  const { busy: loading, run: reload } = useAction(async () => {
    const id = ++request.current;
    const list = (await api.commits(projectId, COMMIT_LIMIT)) ?? [];
    if (id !== request.current) return;
    setCommits(list);
    if (list.length === 0) notify("info", "该仓库还没有 Git 提交记录");
  }, notify);

  // Failures of this background read leave the list empty without a message.
  useLoad(
    async () => {
      if (!isGit) return null;
      const id = ++request.current;
      const list = await api.commits(projectId, COMMIT_LIMIT).catch(() => null);
      return id === request.current ? list : null;
    },
    (list) => list && setCommits(list),
    [isGit, projectId],
  );

  const toggle = (hash: string) =>
    setExpanded((old) => {
      const next = new Set(old);
      if (next.has(hash)) next.delete(hash);
      else next.add(hash);
      return next;
    });
  const copyRestore = async (c: CommitInfo) => {
    if (await copyText(restoreCommand(project.path, c.short))) notify("ok", "恢复命令已复制到剪贴板");
    else notify("error", "复制失败，请手动复制");
  };
  const recent = entries.slice(-RECENT_ENTRIES).reverse();

  return (
    <div className="progress-page">
      <div className="progress-toolbar">
        <div className="progress-chips">
          {(snapshot.projects ?? []).map((p) => (
            <button key={p.id} className={`chip-btn${p.id === project.id ? " active" : ""}`} onClick={() => {
                touchRecentProject(p.id);
                onSelectProject(p.id);
              }}>
              {p.alias || p.name}
            </button>
          ))}
        </div>
        <div className="progress-tools">
          <GithubRepoPanel project={project} />
          <span className="chip mono">{project.currentVersion || "unversioned"}</span>
          <span className="chip" data-tip={`${project.tokenSessions ?? 0} 个本地会话`}>
            {formatTokens(project.tokens)} tok
          </span>
          <button className="btn sm" onClick={() => onOpenPath(project.path)}>
            <FolderOpen size={13} /> 打开目录
          </button>
        </div>
      </div>

      <ProgressTrendChart entries={entries} commits={commits} projectId={project.id} />

      <div className="section-head">
        变更记录 <span className="count">{entries.length}</span>
        <span className="hint">来自账本，不依赖 Git 提交</span>
      </div>
      {recent.length === 0 ? (
        <div className="muted progress-empty">还没有账本变更记录。注入契约并完成一次任务后，这里会出现 Agent 的摘要。</div>
      ) : (
        <div className="progress-list change-list">
          {recent.map((e) => (
            <div key={e.id} className="progress-row change-row">
              <span className="mono muted progress-time">{formatDateTime(e.timestamp)}</span>
              <div className="progress-main">
                <div className="progress-title">{e.summary || e.message || "（无摘要）"}</div>
                <div className="progress-sub muted">
                  {e.agent || "未知 Agent"} · {entryKindStyle(e.kind).label}
                  {e.changeScale ? ` · ${sizeText(e)}` : ""}
                </div>
              </div>
            </div>
          ))}
        </div>
      )}

      <div className="section-head">
        版本节点 <span className="count">{commits.length}</span>
        <span className="hint">版本节点只来自 Git 提交；账本 summary 匹配 hash 时显示在下方</span>
        <span className="spacer" />
        {isGit && (
          <button className="btn sm" disabled={loading} onClick={() => void reload()}>
            <RefreshCw size={13} /> {loading ? "读取中…" : "刷新 Git 提交"}
          </button>
        )}
      </div>
      {!isGit ? (
        <div className="muted progress-empty">该项目不是 Git 仓库，没有版本节点。初始化 Git 并提交后会自动出现。</div>
      ) : commits.length === 0 ? (
        <div className="muted progress-empty">还没有 Git 提交。完成一次 commit 后，这里会自动出现版本节点。</div>
      ) : (
        <div className="progress-list version-list">
          {commits.map((c) => (
            <VersionNode
              key={c.hash}
              commit={c}
              entry={matchingEntry(versioned, c)}
              open={expanded.has(c.hash)}
              onToggle={() => toggle(c.hash)}
              onCopy={() => void copyRestore(c)}
            />
          ))}
        </div>
      )}
    </div>
  );
}

function VersionNode({
  commit,
  entry,
  open,
  onToggle,
  onCopy,
}: {
  commit: CommitInfo;
  entry: LedgerEntry | undefined;
  open: boolean;
  onToggle: () => void;
  onCopy: () => void;
}) {
  const size = sizeText(entry);
  const files = Array.isArray(entry?.filesTouched) ? entry.filesTouched : [];
  return (
    <div className={`progress-row version-node${open ? " open" : ""}`} data-hash={commit.hash}>
      <div
        className="version-head"
        role="button"
        tabIndex={0}
        data-tip={open ? "收起详情" : "展开详情"}
        onClick={onToggle}
        onKeyDown={(e) => {
          if (e.key === "Enter" || e.key === " ") {
            e.preventDefault();
            onToggle();
          }
        }}
      >
        <GitCommitHorizontal size={14} className="version-icon" />
        <span className="mono version-hash">{commit.short}</span>
        <div className="progress-main">
          <div className="progress-title">{entry?.summary || commit.subject}</div>
          <div className="progress-sub muted">
            {commit.author} · {commit.date}
            {size ? ` · ${size}` : ""}
          </div>
        </div>
        <button
          className="btn sm ghost"
          onClick={(e) => {
            e.stopPropagation();
            onCopy();
          }}
        >
          <Copy size={12} /> 恢复命令
        </button>
      </div>
      {open && (
        <dl className="version-details">
          <dt>完整哈希</dt>
          <dd className="mono">{commit.hash}</dd>
          <dt>提交说明</dt>
          <dd>{commit.subject}</dd>
          <dt>提交时间</dt>
          <dd>{commit.date}</dd>
          {entry ? (
            <>
              <dt>账本摘要</dt>
              <dd>{entry.summary || entry.message || "（无摘要）"}</dd>
              <dt>Agent</dt>
              <dd>{entry.agent || "未知 Agent"}</dd>
              <dt>变更规模</dt>
              <dd>{size || "—"}</dd>
              {files.length > 0 && (
                <>
                  <dt>涉及文件</dt>
                  <dd className="mono">{files.join("、")}</dd>
                </>
              )}
              {entry.nextStep && (
                <>
                  <dt>下一步</dt>
                  <dd>{entry.nextStep}</dd>
                </>
              )}
            </>
          ) : (
            <>
              <dt>账本</dt>
              <dd className="muted">没有匹配的账本记录</dd>
            </>
          )}
        </dl>
      )}
    </div>
  );
}
