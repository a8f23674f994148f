export interface ProposalView {
  id: string;
  project: string;
  message: string;
  summary: string;
  sourceAgent: string;
  createdAt: string;
  lines: number;
  files: number;
  fileList: string[];
  decision: string;
  status: string;
  note: string;
  commitHash: string;
}

const text = (v: unknown) => (typeof v === "string" ? v : "");
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export function asProposal(raw: Record<string, unknown>): ProposalView {
  return {
    id: text(raw.id),
    project: text(raw.project),
    message: text(raw.message),
    summary: text(raw.summary),
    sourceAgent: text(raw.sourceAgent),
    createdAt: text(raw.createdAt),
    lines: num(raw.lines),
    files: num(raw.files),
    fileList: Array.isArray(raw.fileList) ? raw.fileList.filter((f): f is string => typeof f === "string") : [],
    decision: text(raw.decision),
    status: text(raw.status),
    note: text(raw.note),
    commitHash: text(raw.commitHash),
  };
}

export interface Thresholds {
  autoAllowMaxLines: number;
  autoAllowMaxFiles: number;
  splitAboveLines: number;
  splitAboveFiles: number;
}

export function thresholdsOf(config: Record<string, unknown> | undefined): Thresholds {
  const n = (k: string, d: number) => (typeof config?.[k] === "number" ? (config[k] as number) : d);
  return { autoAllowMaxLines: n("autoAllowMaxLines", 30), autoAllowMaxFiles: n("autoAllowMaxFiles", 3), splitAboveLines: n("splitAboveLines", 150), splitAboveFiles: n("splitAboveFiles", 10) };
}

export function thresholdCards(t: Thresholds): [string, string, string][] {
  return [
    ["轻量 checkpoint", `≤ ${t.autoAllowMaxLines} 行 且 ≤ ${t.autoAllowMaxFiles} 文件`, "自动放行"],
    ["标准提交", `${t.autoAllowMaxLines + 1}–${t.splitAboveLines} 行 或 ${t.autoAllowMaxFiles + 1}–${t.splitAboveFiles} 文件`, "人工确认"],
    ["超限提交", `> ${t.splitAboveLines} 行 或 > ${t.splitAboveFiles} 文件`, "强制拆分"],
    ["不可逆出口", "push / release 永不自动触发", "必须人工审批"],
  ];
}

/** Width of a card's size bar in percent: never under 4, never over 100. */
export function sizeBarWidth(lines: number, splitAboveLines: number): number {
  return Math.max(4, Math.min(100, Math.round((lines / Math.max(1, splitAboveLines)) * 100)));
}

export function splitPending(list: ProposalView[]) {
  return { pending: list.filter((p) => p.status === "pending"), handled: list.filter((p) => p.status !== "pending").slice(0, 8) };
}
