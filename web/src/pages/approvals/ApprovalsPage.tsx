import { useState } from "react";
import { api } from "../../api/native";
import type { Snapshot } from "../../api/types";
import { useDialog } from "../../components/DialogProvider";
import { useAction } from "../../lib/useAsync";
import { useShell } from "../../shell/context";
import { ApprovalsExplain, HandledProposals, SecurityEvents } from "./ApprovalsParts";
import { asProposal, splitPending, thresholdCards, thresholdsOf } from "./model";
import { ProposalCard } from "./ProposalCard";
import { ScanPanel } from "./ScanPanel";

export function ApprovalsPage({ snapshot }: { snapshot: Snapshot }) {
  const { notify, refresh } = useShell();
  const { confirm } = useDialog();
  const t = thresholdsOf(snapshot.config);
  const projects = snapshot.projects ?? [];
  const gitProjects = projects.filter((p) => p.isGit);
  const proposals = (snapshot.proposals ?? []).map(asProposal);
  const { pending, handled } = splitPending(proposals);
  const events = (snapshot.entries ?? []).filter((e) => e.kind === "security_event").slice(-5).reverse();

  const [openBox, setOpenBox] = useState("");
  const { run: cleanup } = useAction(async () => {
    if (!(await confirm({ title: "清理过期建议", message: "每个项目只保留最新一条待审批建议，旧建议会标记为拒绝。它不会改动代码或暂存区。", confirmText: "清理" }))) return;
    const n = await api.rejectSupersededProposals();
    notify("ok", n > 0 ? `已清理 ${n} 条过期建议` : "没有过期建议");
    await refresh();
  }, notify);

  return (
    <div className="approvals-page">
      <div className="threshold-cards">
        {thresholdCards(t).map(([title, range, chip]) => (
          <div key={title} className="threshold-card">
            <h4>{title}</h4>
            <div className="threshold-range">{range}</div>
            <span className="chip">{chip}</span>
          </div>
        ))}
      </div>

      <ScanPanel gitProjects={gitProjects} />
      <ApprovalsExplain />
      <section className="proposal-section">
        <div className="section-head">
          <h3>
            待审批提交建议 <span className="nav-count">{pending.length}</span>
          </h3>
          <span className="hint">Agent 只写建议，exe 决定是否、何时、如何提交</span>
          {pending.length > 1 && (
            <button className="btn sm proposals-cleanup" onClick={() => void cleanup()}>
              清理过期建议
            </button>
          )}
        </div>
        {pending.length === 0 && (
          <div className="empty-state">
            <h4>闸门清空</h4>
            <p>暂无待审批的 commit proposal。Agent 在注入契约后会写入提交建议，阈值引擎先判定规模，再由你确认。</p>
          </div>
        )}
        {pending.map((p) => (
          <ProposalCard
            key={p.id}
            proposal={p}
            projects={projects}
            thresholds={t}
            boxOpen={openBox === p.id}
            onToggleBox={() => setOpenBox((o) => (o === p.id ? "" : p.id))}
            onCloseBox={() => setOpenBox("")}
          />
        ))}
      </section>
      <HandledProposals handled={handled} />
      <SecurityEvents count={snapshot.stats?.securityEvents ?? 0} events={events} />
    </div>
  );
}
