import { useMemo, useState } from "react";
import { api } from "../api/native";
import type { DetectedAgent, InjectionRecord } from "../api/types";
import { formatRelativeTime } from "../lib/format";
import { useAction } from "../lib/useAsync";
import { AgentAvatar } from "./AgentAvatar";
import { actionLook, contractAgentRows, initialContractChoice, injectionSummary, quickContractChoice, UNIVERSAL_ID, type InjectProject } from "./contractChoice";
import { ContractTemplateDialog } from "./ContractTemplateDialog";
import { Modal } from "./Modal";
import type { Notify } from "./ToastStack";

export function ContractInjectDialog({
  project,
  agents,
  onClose,
  onDone,
  notify,
}: {
  project: InjectProject;
  agents: DetectedAgent[];
  onClose: () => void;
  onDone: () => void | Promise<void>;
  notify: Notify;
}) {
  const [chosen, setChosen] = useState<string[]>(() => initialContractChoice(project));
  const [force, setForce] = useState(false);
  const [onlyInstalled, setOnlyInstalled] = useState(true);
  const [results, setResults] = useState<InjectionRecord[] | null>(null);
  const [templateOpen, setTemplateOpen] = useState(false);
  const rows = useMemo(() => contractAgentRows(agents, onlyInstalled), [agents, onlyInstalled]);
  const hints = project.agentHints ?? [];
  const hintNames = hints.map((h) => agents.find((a) => a.id === h)?.name || h).join("、");

  const toggle = (id: string) => setChosen((c) => (c.includes(id) ? c.filter((x) => x !== id) : [...c, id]));

  const { busy: running, run: inject } = useAction(async () => {
    const records = await api.injectContract(project.id, chosen, force);
    setResults(records ?? []);
    notify("ok", injectionSummary(records ?? []));
    await onDone();
  }, notify);

  const footer = results ? (
    <button className="btn primary" onClick={onClose}>
      完成
    </button>
  ) : (
    <>
      <button className="btn ghost" onClick={() => setTemplateOpen(true)}>
        查看契约内容
      </button>
      <button className="btn" onClick={onClose}>
        取消
      </button>
      <button className="btn primary" disabled={running || chosen.length === 0} onClick={() => void inject()}>
        {running ? "写入中…" : `注入 ${chosen.length} 个契约`}
      </button>
    </>
  );

  return (
    <>
      <Modal
        wide
        title={`向 ${project.name} 注入记账契约`}
        subtitle="只追加不覆盖；注入前自动备份到 ~/.ostrand/injected/backups/"
        onClose={onClose}
        modalClass="contract-inject-modal"
        footer={footer}
      >
        {results ? (
          <div className="inject-results">
            <div className="section-head">注入结果</div>
            {results.map((r, i) => {
              const look = actionLook(r.action);
              return (
                <div key={i} className="inject-result-row">
                  <span className={`chip ${look.tone}`}>{look.label}</span>
                  <span className="inject-agent">{String(r.agentName ?? "")}</span>
                  <span className="mono inject-file">{String(r.file ?? "") || "—"}</span>
                  <span className="muted inject-detail">{String(r.detail ?? "")}</span>
                  <span className="muted">{formatRelativeTime(String(r.timestamp ?? ""))}</span>
                </div>
              );
            })}
          </div>
        ) : (
          <div className="inject-choice">
            <p className="muted settings-text">
              每个 Agent 的人设、记忆和技能不同，所以契约内容不同。{" "}
              {hints.length
                ? `检测到项目标记：${hintNames}。`
                : "未检测到专属 Agent 目录，因此默认只写通用 AGENTS.md；如果项目实际由某个 Agent 使用，请手动勾选它。"}{" "}
              不同 Agent 共享 AGENTS.md 时会自动去重。
            </p>
            <div className="inject-quick">
              <span className="chip accent">{chosen.length} 已选择</span>
              <button className="btn sm ghost" onClick={() => setChosen(quickContractChoice("universal", agents))}>
                只选通用契约
              </button>
              <button className="btn sm ghost" onClick={() => setChosen(quickContractChoice("installed", agents))}>
                全选已安装
              </button>
              <button className="btn sm ghost" onClick={() => setChosen(quickContractChoice("none", agents))}>
                清空
              </button>
              <label className="settings-check">
                <input type="checkbox" checked={onlyInstalled} onChange={(e) => setOnlyInstalled(e.target.checked)} />
                仅显示已安装
              </label>
            </div>
            <div className="inject-list">
              <label className="inject-agent-row" data-agent-id={UNIVERSAL_ID}>
                <input type="checkbox" checked={chosen.includes(UNIVERSAL_ID)} onChange={() => toggle(UNIVERSAL_ID)} />
                <AgentAvatar id={UNIVERSAL_ID} name="通用契约" size={22} />
                <span className="inject-agent-name">
                  通用契约 <span className="muted">· Palimar</span>
                </span>
                <span className="mono muted inject-agent-file">AGENTS.md</span>
                <span className="chip accent">通用</span>
              </label>
              {rows.map((a) => (
                <label key={a.id} className="inject-agent-row" data-agent-id={a.id}>
                  <input type="checkbox" checked={chosen.includes(a.id)} onChange={() => toggle(a.id)} />
                  <AgentAvatar id={a.id} name={a.name} size={22} />
                  <span className="inject-agent-name">
                    {a.name}
                    {a.vendor ? ` · ${a.vendor}` : ""}
                  </span>
                  <span className="mono muted inject-agent-file">{a.instructionFile ?? ""}</span>
                  {a.installed && <span className="inject-dot ok">已安装</span>}
                  {a.supportsHooks && <span className="chip violet">Hooks</span>}
                </label>
              ))}
            </div>
            <label className="settings-check inject-force">
              <input type="checkbox" checked={force} onChange={(e) => setForce(e.target.checked)} />
              强制更新已有契约（备份后从标记处替换；旧版本 v1 / v2 契约会在下次注入时自动升级）
            </label>
          </div>
        )}
      </Modal>
      {templateOpen && <ContractTemplateDialog projectName={project.name} onClose={() => setTemplateOpen(false)} />}
    </>
  );
}
