import { CheckCircle2, CircleDashed, Trash2 } from "lucide-react";
import type { ContractFileStatus, SecretScanReport } from "../../api/types";
import { AgentAvatar } from "../../components/AgentAvatar";
import { shortenPath } from "../../lib/paths";
import { contractChip } from "./model";

/** The card's injected contracts, one row per agent and file, each removable on its own. */
export function ContractRows({ contracts, removing, onRemove }: { contracts: ContractFileStatus[]; removing: (agentId: string) => boolean; onRemove: (agentId: string, agentName: string, file: string) => void }) {
  return (
    <div className="pp-contracts">
      {contracts.slice(0, 10).map((c) => {
        const chip = contractChip(c);
        return (
          <div key={`${c.agentId}-${c.file}`} className="pp-contract">
            <AgentAvatar id={c.agentId} name={c.agentName} size={18} />
            <span className="pp-contract-agent">{c.agentName}</span>
            <span className="mono muted pp-contract-file" data-tip={c.file}>
              {shortenPath(c.file, 60)}
            </span>
            {c.injected ? <CheckCircle2 size={13} className="ok-icon" /> : <CircleDashed size={13} className="muted" />}
            <span className={`chip ${chip.tone}`} data-tip={chip.title}>
              {chip.text}
            </span>
            <button className="icon-btn" aria-label="移除该文件的契约段落" data-tip="移除该文件的契约段落" disabled={removing(c.agentId)} onClick={() => onRemove(c.agentId, c.agentName, c.file)}>
              <Trash2 size={13} />
            </button>
          </div>
        );
      })}
    </div>
  );
}

/** The card's last secret scan: running, failed, unfinished, or its hits. */
export function ScanReport({ isGit, scanning, scan, scanError }: { isGit: boolean; scanning: boolean; scan?: SecretScanReport; scanError?: string }) {
  const hits = scan?.hits ?? [];
  const unfinished = !!scan?.incomplete;
  return (
    <div className="pp-scan">
      <div className="pp-scan-head">
        {!isGit
          ? "非 Git 仓库 · 无需安全扫描"
          : scanning && !scan
            ? "安全扫描中…"
            : scanError
              ? "安全扫描失败"
              : unfinished && hits.length === 0
                ? "安全扫描未能完成"
                : `命中 ${hits.length} 处敏感内容`}
        {scan && (
          <span className="muted">
            {" "}
            {scan.files} 文件 · {scan.lines} 行
          </span>
        )}
      </div>
      {hits.map((h, i) => (
        <div key={i} className="pp-scan-hit">
          <span className="chip danger">{h.rule}</span>
          <span className="mono">{h.line > 0 ? `${h.file}:${h.line}` : h.file}</span>
          <span className="mono muted">{h.preview}</span>
        </div>
      ))}
      {unfinished && !scanError && (
        <div className="pp-scan-hit pp-scan-unfinished">
          <span className="chip danger">未能完成</span>
          <span className="muted">部分变更未能读取，不能视为通过</span>
          <span>{scan?.incompleteReason || "原因未知"}</span>
        </div>
      )}
      {scanError && (
        <div className="pp-scan-hit">
          <span className="chip danger">扫描失败</span>
          <span className="muted">点击上方「扫描」重试</span>
          <span>{scanError}</span>
        </div>
      )}
    </div>
  );
}
