import { useState } from "react";
import { errorText } from "../../api/bridge";
import { api } from "../../api/native";
import type { CommitOutcome, SecretScanReport, Snapshot } from "../../api/types";
import { useDialog } from "../../components/DialogProvider";
import { OptionSelect } from "../../components/OptionSelect";
import { formatDateTime, formatRelativeTime, projectDisplayName } from "../../lib/format";
import { proposalModeStyle, proposalStatusStyle } from "../../lib/kinds";
import { useAction } from "../../lib/useAsync";
import { useShell } from "../../shell/context";
import { asProposal, sizeBarWidth, splitPending, thresholdCards, thresholdsOf, type ProposalView } from "./model";

export function ApprovalsPage({ snapshot }: { snapshot: Snapshot }) {
  const { notify, refresh } = useShell();
  const { confirm } = useDialog();
  const t = thresholdsOf(snapshot.config);
  const projects = snapshot.projects ?? [];
  const gitProjects = projects.filter((p) => p.isGit);
  const proposals = (snapshot.proposals ?? []).map(asProposal);
  const { pending, handled } = splitPending(proposals);
  const events = (snapshot.entries ?? []).filter((e) => e.kind === "security_event").slice(-5).reverse();

  const [scanProject, setScanProject] = useState("");
  const [report, setReport] = useState<SecretScanReport | null>(null);
  const [deciding, setDeciding] = useState("");
  const [suggesting, setSuggesting] = useState("");
  const [messages, setMessages] = useState<Record<string, string>>({});
  const [openBox, setOpenBox] = useState("");
  const [drafts, setDrafts] = useState<Record<string, string>>({});
  const chosen = gitProjects.some((p) => p.id === scanProject) ? scanProject : (gitProjects[0]?.id ?? "");

  const toastOutcome = (o: CommitOutcome | null) => {
    const out: Partial<CommitOutcome> = o ?? {};
    notify(out.ok ? "ok" : "error", out.message ?? "");
  };
  const decide = async (p: ProposalView, action: "approve" | "reject") => {
    setDeciding(p.id);
    try {
      toastOutcome(await api.decideProposal(p.id, action, messages[p.id] ?? p.message));
      await refresh();
    } catch (e) {
      notify("error", errorText(e));
    } finally {
      setDeciding("");
    }
  };
  const send = async (p: ProposalView) => {
    setDeciding(p.id);
    try {
      const draft = (drafts[p.id] ?? "").trim();
      toastOutcome(await api.sendProposalToAgent(p.id, draft || undefined));
      setOpenBox("");
      await refresh();
    } catch (e) {
      notify("error", errorText(e));
    } finally {
      setDeciding("");
    }
  };
  const suggest = async (p: ProposalView) => {
    const project = projects.find((x) => x.name === p.project);
    if (!project) {
      notify("info", "该项目未登记，无法读取 diff");
      return;
    }
    setSuggesting(p.id);
    try {
      const text = await api.suggestCommitMessage(project.id);
      setMessages((m) => ({ ...m, [p.id]: text }));
      notify("ok", "API 助理已生成提交信息");
    } catch (e) {
      notify("error", errorText(e));
    } finally {
      setSuggesting("");
    }
  };
  const { run: cleanup } = useAction(async () => {
    if (!(await confirm({ title: "清理过期建议", message: "每个项目只保留最新一条待审批建议，旧建议会标记为拒绝。它不会改动代码或暂存区。", confirmText: "清理" }))) return;
    const n = await api.rejectSupersededProposals();
    notify("ok", n > 0 ? `已清理 ${n} 条过期建议` : "没有过期建议");
    await refresh();
  }, notify);
  const { busy: scanning, run: scan } = useAction(async () => {
    const r = await api.scan(chosen);
    setReport(r);
    if (r.hits.length > 0) notify("error", `扫描命中 ${r.hits.length} 处敏感内容`);
    else if (r.incomplete || !r.clean) notify("error", `扫描未能完成：${r.incompleteReason || "原因未知"}`);
    else notify("ok", "扫描通过：未发现敏感信息");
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

      <section className="panel scan-panel">
        <div className="panel-head">
          <h3>提交前安全扫描</h3>
          <div data-tip="选择要扫描的 Git 项目" style={{ width: 200 }}>
            <OptionSelect
              value={chosen}
              disabled={gitProjects.length === 0}
              placeholder={gitProjects.length ? "选择项目" : "没有 Git 项目"}
              options={gitProjects.map((p) => ({ value: p.id, label: p.alias || p.name, title: p.name }))}
              onChange={(v) => {
                setScanProject(v);
                setReport(null);
              }}
            />
          </div>
          <button className="btn scan-run" disabled={!chosen || scanning} onClick={() => void scan()}>
            {scanning ? "扫描中…" : "扫描当前变更"}
          </button>
        </div>
        {report ? (
          <div className="scan-report">
            <strong>
              {report.hits.length > 0
                ? `命中 ${report.hits.length} 处敏感内容`
                : report.clean
                  ? "扫描通过"
                  : "扫描未能完成"}
            </strong>
            {report.incomplete && (
              <div className="scan-unfinished">未能读取的部分不算通过：{report.incompleteReason || "原因未知"}</div>
            )}
            <div className="muted">
              {report.files} 文件 · {report.lines} 行 · {formatRelativeTime(report.scannedAt)}
            </div>
            {report.hits.map((h, i) => (
              <div key={i} className="scan-hit">
                <span>{h.rule}</span>
                {h.line > 0 && <span>{`${h.file}:${h.line}`}</span>}
                <code>{h.preview}</code>
              </div>
            ))}
          </div>
        ) : (
          <p className="hint">扫描暂存区；若暂存区为空，则扫描工作区 diff 与未跟踪文件。密钥、私钥、token 前缀和敏感文件名都会阻断提交。</p>
        )}
      </section>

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
        {pending.map((p) => {
          const mode = proposalModeStyle(p.decision);
          const status = proposalStatusStyle(p.status);
          const busy = deciding === p.id;
          const message = messages[p.id] ?? p.message;
          return (
            <article key={p.id} className="proposal-card" data-id={p.id}>
              <div className="proposal-head">
                <span className={`chip tone-${mode.tone}`}>{mode.label}</span>
                <span className={`chip tone-${status.tone}`}>{status.label}</span>
                <span data-tip={p.project}>{projectDisplayName(projects, p.project)}</span>
                <span className="muted">来自 {p.sourceAgent || "Agent"}</span>
              </div>
              <input className="proposal-message" value={message} placeholder="commit message" onChange={(e) => setMessages((m) => ({ ...m, [p.id]: e.target.value }))} />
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
                  <button className="btn primary proposal-approve" disabled={busy} onClick={() => void decide(p, "approve")}>
                    {busy ? "执行中…" : "批准并受控提交"}
                  </button>
                )}
                <button className="btn proposal-send" data-tip="创建一条待办，把拆分/修改要求交给项目当前 Agent" disabled={busy} onClick={() => setOpenBox((o) => (o === p.id ? "" : p.id))}>
                  交给 Agent 拆分
                </button>
                <button className="btn" data-tip="用设置中的 API 助理根据 diff 生成提交信息" disabled={busy || suggesting === p.id} onClick={() => void suggest(p)}>
                  {suggesting === p.id ? "生成中…" : "AI 建议"}
                </button>
                <button className="btn ghost proposal-reject" disabled={busy} onClick={() => void decide(p, "reject")}>
                  拒绝
                </button>
              </div>
              {openBox === p.id && (
                <div className="requirement-box">
                  <textarea
                    rows={3}
                    value={drafts[p.id] ?? ""}
                    placeholder={`给项目 Agent 的要求（留空则按当前阈值自动拆：>${t.splitAboveLines} 行 / >${t.splitAboveFiles} 文件）`}
                    onChange={(e) => setDrafts((d) => ({ ...d, [p.id]: e.target.value }))}
                  />
                  <button className="btn" onClick={() => setOpenBox("")}>
                    取消
                  </button>
                  <button className="btn primary" disabled={busy} onClick={() => void send(p)}>
                    {busy ? "发送中…" : "创建待办并交给 Agent"}
                  </button>
                </div>
              )}
            </article>
          );
        })}
      </section>

      {handled.length > 0 && (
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
      )}

      <section className="proposal-section">
        <div className="section-head">
          <h3>
            安全事件 <span className="nav-count">{snapshot.stats?.securityEvents ?? 0}</span>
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
    </div>
  );
}
