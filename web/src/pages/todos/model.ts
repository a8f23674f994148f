import type { Todo } from "../../api/types";

export type TodoFilter = "all" | "failed" | "doing" | "open" | "done";

export const statusText: Record<string, string> = { open: "未开始", doing: "进行中", done: "已完成", failed: "执行失败" };

export const filterTabs: [TodoFilter, string][] = [
  ["all", "全部"],
  ["failed", "执行失败"],
  ["doing", "进行中"],
  ["open", "未开始"],
  ["done", "已完成"],
];

/** The round check button moves a todo one step on. */
export function nextStatus(status: string): { status: string; hint: string } {
  if (status === "failed") return { status: "open", hint: "执行失败，点击重开" };
  if (status === "open") return { status: "doing", hint: "点击开始" };
  if (status === "doing") return { status: "done", hint: "点击标记完成" };
  return { status: "open", hint: "点击重新打开" };
}

export const blockedBy = (t: Todo): string[] => (Array.isArray(t.blockedBy) ? (t.blockedBy as string[]) : []);
export const dependsOn = (t: Todo): string[] => (Array.isArray(t.dependsOn) ? (t.dependsOn as string[]) : []);
export const attemptsOf = (t: Todo): number => (typeof t.attempts === "number" ? t.attempts : 0);

export function filterTodos(todos: Todo[], filter: TodoFilter): Todo[] {
  return filter === "all" ? todos : todos.filter((t) => t.status === filter);
}

export function countBy(todos: Todo[], status: string): number {
  return todos.filter((t) => t.status === status).length;
}

/** An open todo waits for its dependencies (the hint names them); a done one has nothing left to run. */
export function runState(t: Todo): { disabled: boolean; hint: string; label: string } {
  const blocked = blockedBy(t);
  const waiting = t.status === "open" && t.ready === false;
  return {
    disabled: waiting || t.status === "done",
    hint: blocked.length ? `等待依赖完成：${blocked.join("、")}` : "直接按项目默认 Agent 执行",
    label: t.status === "failed" ? "重试" : "执行",
  };
}

/** The last dispatch, while the todo is still under way: once it is done or has failed,
 * "已启动" no longer describes it and the run's outcome speaks instead. */
export function liveDispatchStage(t: Todo): string {
  if (t.status === "done" || t.status === "failed") return "";
  return typeof t.dispatchStage === "string" ? t.dispatchStage : "";
}

export { lastErrorOf } from "../../lib/todoOutcome";

export function dispatchTone(stage: string): "ok" | "warn" | "muted" {
  if (stage === "已确认接收" || stage === "已启动（终端）") return "ok";
  if (stage === "已发送，未确认" || stage === "已写入，未发送") return "warn";
  return "muted";
}

export function deletePrompt(content: string): string {
  return `删除待办「${Array.from(content).slice(0, 40).join("")}」？\n会同时从账本移除这条记录（先备份），4 秒内可撤销。`;
}
