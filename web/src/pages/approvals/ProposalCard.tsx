import { useState } from "react";
import { api } from "../../api/native";
import type { CommitOutcome, Project } from "../../api/types";
import { formatDateTime, projectDisplayName } from "../../lib/format";
import { proposalModeStyle, proposalStatusStyle } from "../../lib/kinds";
import { useAction } from "../../lib/useAsync";
import { useShell } from "../../shell/context";
import { sizeBarWidth, type ProposalView, type Thresholds } from "./model";

/** One pending commit proposal: its message as edited here, and the four ways to settle it. */
export function ProposalCard({
  proposal: p,
  projects,
  thresholds: t,
  boxOpen,
  onToggleBox,
  onCloseBox,
}: {
  proposal: ProposalView;
  projects: Project[];
  thresholds: Thresholds;
  boxOpen: boolean;
  onToggleBox: () => void;
  onCloseBox: () => void;
}) {
  const { notify, refresh } = useShell();
  const [edited, setEdited] = useState<string | null>(null);
  const [draft, setDraft] = useState("");
  const mode = proposalModeStyle(p.decision);
  const status = proposalStatusStyle(p.status);
  const message = edited ?? p.message;

  // The native side answers a settled proposal with its own verdict, good or bad.
  const { busy, run: settle } = useAction(async (work: () => Promise<CommitOutcome | null>, then?: () => void) => {
    const out: Partial<CommitOutcome> = (await work()) ?? {};
    notify(out.ok ? "ok" : "error", out.message ?? "");
    then?.();
    await refresh();
  }, notify);
  const decide = (action: "approve" | "reject") => settle(() => api.decideProposal(p.id, action, message));
  const send = () => settle(() => api.sendProposalToAgent(p.id, draft.trim() || undefined), onCloseBox);
  const { busy: suggesting, run: runSuggest } = useAction(async (projectId: string) => {
    setEdited(await api.suggestCommitMessage(projectId));
    notify("ok", "API 助理已生成提交信息");
  }, notify);
  const suggest = async () => {
    const project = projects.find((x) => x.name === p.project);
    if (!project) {
      notify("info", "该项目未登记，无法读取 diff");
      return;
    }
    await runSuggest(project.id);
  };

  return (
    <article className="proposal-card" data-id={p.id}>
      <div className="proposal-head">
        <span className={`chip tone-${mode.tone}`}>{mode.label}</span>
        <span className={`chip tone-${status.tone}`}>{status.label}</span>
        <span data-tip={p.project}>{projectDisplayName(projects, p.project)}</span>
        <span className="muted">来自 {p.sourceAgent || "Agent"}</span>
      </div>
      <input className="proposal-message" value={message} placeholder="commit message" onChange={(e) => setEdited(e.target.value)} />
      {p.summary && p.summary !== p.message && <div className="muted">{p.summary}</div>}
      <div className="size-bar">
        <div className={`size-fill${p.decision === "block" ? " danger" : ""}`} style={{ width: `${sizeBarWidth(p.lines, t.splitAboveLines)}%` }} />
      </div>
      <div className="size-labels">
        <span>
          {p.lines} 行 · {p.files} 文件
        </span>
        <span>拆分阈值 {t.splitAboveLines} 行</span>
      </div>
      <div className="file-chips">
        {p.fileList.slice(0, 8).map((f) => (
          <span key={f} className="chip">
            {f}
          </span>
        ))}
        {p.fileList.length > 8 && <span className="chip">+{p.fileList.length - 8}</span>}
      </div>
      <div className="muted">
        {formatDateTime(p.createdAt)} · {mode.description}
        {p.note && ` · ${p.note}`}
      </div>
      <div className="proposal-actions">
        {p.decision === "block" ? (
          <span className="chip tone-danger">规模超限，需先拆分</span>
        ) : (
          <button className="btn primary proposal-approve" disabled={busy} onClick={() => void decide("approve")}>
            {busy ? "执行中…" : "批准并受控提交"}
          </button>
        )}
        <button className="btn proposal-send" data-tip="创建一条待办，把拆分/修改要求交给项目当前 Agent" disabled={busy} onClick={onToggleBox}>
          交给 Agent 拆分
        </button>
        <button className="btn" data-tip="用设置中的 API 助理根据 diff 生成提交信息" disabled={busy || suggesting} onClick={() => void suggest()}>
          {suggesting ? "生成中…" : "AI 建议"}
        </button>
        <button className="btn ghost proposal-reject" disabled={busy} onClick={() => void decide("reject")}>
          拒绝
        </button>
      </div>
      {boxOpen && (
        <div className="requirement-box">
          <textarea
            rows={3}
            value={draft}
            placeholder={`给项目 Agent 的要求（留空则按当前阈值自动拆：>${t.splitAboveLines} 行 / >${t.splitAboveFiles} 文件）`}
            onChange={(e) => setDraft(e.target.value)}
          />
          <button className="btn" onClick={onCloseBox}>
            取消
          </button>
          <button className="btn primary" disabled={busy} onClick={() => void send()}>
            {busy ? "发送中…" : "创建待办并交给 Agent"}
          </button>
        </div>
      )}
    </article>
  );
}
