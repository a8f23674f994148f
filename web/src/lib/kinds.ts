// Labels and colour tones of ledger kinds, proposal modes and states, agent categories.

export type Tone = "accent" | "ok" | "warn" | "danger" | "violet" | "info" | "muted";

export const toneColors: Record<Tone, string> = {
  accent: "var(--accent)",
  ok: "var(--ok)",
  warn: "var(--warn)",
  danger: "var(--danger)",
  violet: "var(--violet)",
  info: "var(--info)",
  muted: "var(--text-3)",
};

export interface KindStyle {
  label: string;
  tone: Tone;
}

const entryKinds: Record<string, KindStyle> = {
  agent_record: { label: "Agent 记录", tone: "accent" },
  commit_proposal: { label: "提交建议", tone: "warn" },
  commit_result: { label: "受控提交", tone: "ok" },
  push_result: { label: "受控推送", tone: "ok" },
  git_commit: { label: "Git 提交", tone: "info" },
  workspace_change: { label: "工作区变更", tone: "warn" },
  todo_update: { label: "待办更新", tone: "violet" },
  quick_note: { label: "速记", tone: "info" },
  todo: { label: "待办", tone: "violet" },
  security_event: { label: "安全事件", tone: "danger" },
  injection: { label: "指令注入", tone: "muted" },
};

export function entryKindStyle(kind: string): KindStyle {
  return entryKinds[kind] ?? { label: kind || "记录", tone: "muted" };
}

const proposalModes: Record<string, KindStyle & { description: string }> = {
  auto: { label: "自动放行", tone: "ok", description: "规模在轻量阈值内" },
  confirm: { label: "人工确认", tone: "warn", description: "标准提交，需审批" },
  block: { label: "强制拆分", tone: "danger", description: "超出 diff budget" },
};

export function proposalModeStyle(mode: string) {
  return proposalModes[mode] ?? { label: mode, tone: "muted" as Tone, description: "" };
}

const proposalStatuses: Record<string, KindStyle> = {
  pending: { label: "待审批", tone: "warn" },
  executed: { label: "已执行", tone: "ok" },
  rejected: { label: "已拒绝", tone: "muted" },
  split: { label: "待拆分", tone: "info" },
  approved: { label: "已批准", tone: "ok" },
  failed: { label: "失败", tone: "danger" },
};

export function proposalStatusStyle(status: string): KindStyle {
  return proposalStatuses[status] ?? { label: status, tone: "muted" };
}

const categories: Record<string, string> = { cli: "CLI", ide: "IDE", extension: "扩展", desktop: "桌面", cloud: "云端" };

export function agentCategoryLabel(category: string): string {
  return categories[category] ?? category;
}

export const knownFileExtensions = [
  "pdf", "md", "markdown", "htm", "html", "png", "jpg", "jpeg", "gif", "webp", "svg", "bmp", "mp4", "mov", "webm",
  "mkv", "mp3", "wav", "m4a", "txt", "json", "jsonl", "csv", "xls", "xlsx", "doc", "docx", "ppt", "pptx", "zip",
  "tar", "gz", "7z", "py", "ts", "tsx", "js", "jsx", "css", "scss", "log",
];
