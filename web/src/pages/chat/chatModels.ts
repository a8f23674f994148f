// What the model picker shows of the options an agent offers.

import type { ModelChoice, SessionModelOptions as ModelOptions } from "../../api/types";

export type { ModelChoice, SessionModelOptions as ModelOptions } from "../../api/types";

/** Above this many models the list gets a search box. */
export const MODEL_SEARCH_FROM = 8;

export function filterModels(models: ModelChoice[], search: string): ModelChoice[] {
  const q = search.trim().toLowerCase();
  if (!q) return models;
  return models.filter((m) => `${m.label} ${m.value} ${m.description}`.toLowerCase().includes(q));
}

const plain = (s: string) => s.toLowerCase().replace(/[^a-z0-9]/g, "");

/** The raw value is worth showing when the label does not already say it. */
export function showsRawValue(m: ModelChoice): boolean {
  return plain(m.value) !== plain(m.label);
}

/** The label of the toast after a switch. */
export function switchedLabel(options: ModelOptions, value: string): string {
  return options.models.find((m) => m.value === options.selected)?.label || options.current || value;
}

/** Whether the model button can be used now, and its tip: a switch waits for the reply
 * to end, and Claude in read-only (plan) mode always runs Opus. */
export function modelButtonState(o: { chatAgent: boolean; busy: boolean; agentId: string; readOnly: boolean }): { blocked: boolean; claudePlan: boolean; tip: string } {
  const claudePlan = o.agentId === "claude-code" && o.readOnly;
  const tip = !o.chatAgent
    ? "这个 Agent 不支持在对话里切换模型"
    : claudePlan
      ? "只读模式（Plan）下 Claude 固定使用 Opus 模型；切回「可改文件」后可切换模型"
      : o.busy
        ? "回复进行中，结束后可切换模型"
        : "切换当前会话使用的模型";
  return { blocked: !o.chatAgent || o.busy || claudePlan, claudePlan, tip };
}
