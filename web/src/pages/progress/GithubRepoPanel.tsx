import { GitFork } from "lucide-react";
import { useState } from "react";
import { errorText } from "../../api/bridge";
import { api } from "../../api/native";
import type { GithubIssue, GithubRepoView, Project } from "../../api/types";
import { Modal } from "../../components/Modal";
import { formatDateTime, formatRelativeTime } from "../../lib/format";
import { useAction } from "../../lib/useAsync";
import { useShell } from "../../shell/context";

export const GITHUB_HOST = "github.com";

/** The panel exists only for a project whose remote lives on GitHub. */
export function hasGithubRemote(project: Pick<Project, "remote">): boolean {
  return !!project.remote && project.remote.includes(GITHUB_HOST);
}

/** Pull requests first, then issues, the first ten of both. */
export function issueRows(view: GithubRepoView): GithubIssue[] {
  return [...(view.pulls ?? []), ...(view.issues ?? [])].slice(0, 10);
}

// Keyed by the project on the page, so the view is cleared when the project changes.
export function GithubRepoPanel({ project }: { project: Project }) {
  const { notify } = useShell();
  const [open, setOpen] = useState(false);
  const [view, setView] = useState<GithubRepoView | null>(null);
  const [error, setError] = useState("");
  const { busy: loading, run: load } = useAction(async () => {
    try {
      const v = await api.githubRepo(project.id);
      setView(v);
      setError("");
      notify("ok", `GitHub 同步完成：${v.owner}/${v.repo}`);
    } catch (e) {
      // The panel keeps the reason beside the toast.
      setError(errorText(e));
      throw e;
    }
  }, notify);

  if (!hasGithubRemote(project)) return null;
  const rows = view ? issueRows(view) : [];
  const figures = view
    ? [
        ["Stars", view.stars],
        ["Open Issues", view.openIssues],
        ["Commits", view.commits.length],
        ["Pull Requests", view.pulls.length],
      ]
    : [];

  return (
    <>
      <button
        className="btn sm github-open"
        data-tip="GitHub 聚合（只读）：远程 commits / PR / Issue"
        onClick={() => {
          setOpen(true);
          if (!view && !loading) void load();
        }}
      >
        <GitFork size={13} /> GitHub
      </button>
      {open && (
        <Modal
          wide
          modalClass="github-dialog"
          title="GitHub 聚合"
          subtitle="只读：远程 commits / PR / Issue，与本地账本交叉验证"
          onClose={() => setOpen(false)}
          footer={
            <button className="btn sm primary" disabled={loading} onClick={() => void load()}>
              {loading ? "同步中…" : "同步 GitHub"}
            </button>
          }
        >
          {!view && loading ? (
            <p className="muted">正在读取远程 commits / PR / Issue…</p>
          ) : !view && error ? (
            <div className="github-error">
              <p className="danger">同步失败：{error}</p>
              <p className="muted">可在「设置 → GitHub」配置 Token 后重试。</p>
            </div>
          ) : view ? (
            <>
              <div className="github-figures">
                {figures.map(([label, value]) => (
                  <div key={label} className="github-figure">
                    <strong>{value}</strong>
                    <span className="muted">{label}</span>
                  </div>
                ))}
              </div>
              <p className="github-repo-line">
                <span className="mono">
                  {view.owner}/{view.repo}
                </span>{" "}
                <span className="muted">
                  {view.defaultBranch} · 更新于 {formatRelativeTime(view.fetchedAt)}
                </span>
              </p>
              <div className="github-lists">
                <div className="panel github-commits">
                  <div className="panel-head">
                    <div className="panel-title">
                      远程提交 <span className="count">{view.commits.length}</span>
                    </div>
                  </div>
                  <div className="panel-body">
                    {view.commits.length === 0 ? (
                      <p className="muted">暂无远程提交</p>
                    ) : (
                      view.commits.slice(0, 8).map((c) => (
                        <div key={c.sha} className="github-item">
                          <span className="mono">{c.short}</span> {c.message}
                          <div className="muted">
                            {c.author} · {formatDateTime(c.date)}
                          </div>
                        </div>
                      ))
                    )}
                  </div>
                </div>
                <div className="panel github-issues">
                  <div className="panel-head">
                    <div className="panel-title">
                      Issues / Pull Requests <span className="count">{view.pulls.length + view.issues.length}</span>
                    </div>
                  </div>
                  <div className="panel-body">
                    {rows.length === 0 ? (
                      <p className="muted">暂无 Issue / PR</p>
                    ) : (
                      rows.map((i) => (
                        <div key={`${i.isPr ? "pr" : "issue"}-${i.number}`} className="github-item">
                          <span className="chip">{i.isPr ? `PR #${i.number}` : `Issue #${i.number}`}</span> {i.title}
                          <div className="muted">
                            @{i.user} · {i.state} · {formatRelativeTime(i.updatedAt)}
                          </div>
                        </div>
                      ))
                    )}
                  </div>
                </div>
              </div>
            </>
          ) : (
            <p className="muted">
              在「设置 → GitHub」配置 Token 后，可读取该 remote 对应的远程 commits、PR 与 Issue。GitHub 只作为只读感知层，写操作与 push 仍由工作台执行。
            </p>
          )}
        </Modal>
      )}
    </>
  );
}
