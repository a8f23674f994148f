import type { LedgerEntry } from "../../api/types";
import { formatDateTime, formatRelativeTime } from "../../lib/format";
import { proposalStatusStyle } from "../../lib/kinds";
import type { ProposalView } from "./model";

/** What the four buttons of a proposal do, with an example; only text. */
export function ApprovalsExplain() {
  return (
    <details className="approvals-explain">
      <summary>这四个按钮到底做什么？点开看一个例子</summary>
      <p>
        <b>批准并受控提交：</b>只提交这张建议列出的文件，提交前再跑一次密钥扫描； 不会 push。适合规模在阈值内、你已经看过的改动。
      </p>
      <p>
        <b>交给 Agent 拆分：</b>按当前阈值或你写的补充要求创建一条待办，交给项目当前执行 Agent； 它在项目里拆分/修改并回写 todo done，之后新的提交建议会重新进入审批。不会自动 push。
      </p>
      <p>
        <b>AI 建议：</b>用设置里的 API 模型读当前 diff，生成一条 commit message 填到输入框；它不改代码、不提交。
      </p>
      <p>
        <b>拒绝：</b>关闭这张建议，不动工作区。适合重复建议或你决定不提交的改动。
      </p>
      <p>示例：截图里 194 行 / 8 文件，超过 150 行阈值 → 判定「强制拆分」。点「交给 Agent 拆分」会创建一条待办， 要求按功能或目录拆成 2–3 次提交；Agent 回写 done 后，新的建议会重新进入审批。</p>
    </details>
  );
}

export function HandledProposals({ handled }: { handled: ProposalView[] }) {
  if (handled.length === 0) return null;
  return (
    <section className="proposal-section handled">
      <div className="section-head">
        <h3>已处理</h3>
        <span className="hint">最近 {handled.length} 条</span>
      </div>
      {handled.map((p) => {
        const status = proposalStatusStyle(p.status);
        return (
          <div key={p.id} className="handled-row" data-id={p.id}>
            <code>{p.commitHash || p.status}</code>
            <span>{p.message || p.summary}</span>
            <span className="muted">
              {p.project} · {p.lines} 行 / {p.files} 文件 · {formatDateTime(p.createdAt)}
              {p.note && ` · ${p.note}`}
            </span>
            <span className={`chip tone-${status.tone}`}>{status.label}</span>
          </div>
        );
      })}
    </section>
  );
}

export function SecurityEvents({ count, events }: { count: number; events: LedgerEntry[] }) {
  return (
    <section className="proposal-section">
      <div className="section-head">
        <h3>
          安全事件 <span className="nav-count">{count}</span>
        </h3>
      </div>
      {events.length === 0 ? (
        <div className="empty">暂无安全事件。提交前的敏感扫描会在这里留下审计记录。</div>
      ) : (
        events.map((e) => (
          <div key={e.id} className="security-row">
            <span className="chip tone-danger">blocked</span>
            <span>{e.summary}</span>
            <span className="muted">{e.content}</span>
            <span className="muted">{formatRelativeTime(e.timestamp)}</span>
          </div>
        ))
      )}
    </section>
  );
}
