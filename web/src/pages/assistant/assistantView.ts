// Pure helpers of the assistant page: grouping, ordering and labels.

import type { AssistantAction, Project, Todo } from "../../api/types";
import type { AssistantConversation, ChatMessage } from "../../assistant/conversations";

export const TODO_DRAG_TYPE = "application/x-palimar-todo";

const stages: Record<string, string> = {
  planning: "拆解中",
  launching: "启动中",
  running: "执行中",
  waiting: "等待粘贴",
  done: "已完成",
  failed: "失败",
  timeout: "超时",
};

export function stageLabel(stage: string): string {
  return stages[stage] ?? stage;
}

function dayStart(t: number): number {
  const d = new Date(t);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

/**
 * Newest first, in the groups 今天 / 昨天 / 更早 by calendar day (days after today count as
 * 更早); empty groups left out. `now` is a clock read every few seconds, so a time later
 * than it on the same day is still today: a reply that just landed stays on top.
 */
export function groupByDay(list: AssistantConversation[], now: number): { label: string; items: AssistantConversation[] }[] {
  const today = dayStart(now);
  const yesterday = dayStart(today - 1);
  const groups = [
    { label: "今天", items: [] as AssistantConversation[] },
    { label: "昨天", items: [] as AssistantConversation[] },
    { label: "更早", items: [] as AssistantConversation[] },
  ];
  for (const c of [...list].sort((a, b) => b.updatedAt - a.updatedAt)) {
    const day = dayStart(c.updatedAt);
    if (day === today) groups[0].items.push(c);
    else if (day === yesterday) groups[1].items.push(c);
    else groups[2].items.push(c);
  }
  return groups.filter((g) => g.items.length > 0);
}

/** Open todos: doing first, then failed, then the others, at most 8. */
export function openTodosForPanel(todos: Todo[]): Todo[] {
  const open = todos.filter((t) => t.status !== "done");
  const rank = (t: Todo) => (t.status === "doing" ? 0 : t.status === "failed" ? 1 : 2);
  return open
    .map((t, i) => ({ t, i }))
    .sort((a, b) => rank(a.t) - rank(b.t) || a.i - b.i)
    .map((x) => x.t)
    .slice(0, 8);
}

/** The last 7 actions of the conversation, newest first. */
export function recentActions(messages: ChatMessage[]): AssistantAction[] {
  const all: AssistantAction[] = [];
  for (const m of messages) for (const a of m.actions ?? []) all.push(a);
  return all.slice(-7).reverse();
}

/** Conversations whose title or any message contains the text, ignoring case; all of them for an empty text. */
export function filterConversations(list: AssistantConversation[], text: string): AssistantConversation[] {
  const q = text.trim().toLowerCase();
  if (!q) return list;
  return list.filter((c) => (c.title ?? "").toLowerCase().includes(q) || c.messages.some((m) => (m.content ?? "").toLowerCase().includes(q)));
}

/** Stages in which an assistant task still counts as running. */
export const RUNNING_STAGES = ["planning", "launching", "running", "waiting"];

/** The hint under the typing dots, once a request has run for eight seconds. */
export function slowHint(seconds: number): string {
  return seconds >= 8 ? `（已 ${seconds}s，首次请求要加载本机上下文）` : "";
}

/** The toast for the end of a request, judged by the message it left in its conversation. */
export function replyToast(messages: ChatMessage[]): ["ok" | "error", string] {
  const last = messages[messages.length - 1];
  return last?.role === "assistant" && last.error ? ["error", "AI 助理回复失败"] : ["ok", "AI 助理已回复"];
}

/** The registered project a todo belongs to: the one whose name or alias is the todo's project. */
export function projectOfTodo(projects: Project[], todo: Todo): Project | undefined {
  return projects.find((p) => p.name === todo.project || (!!p.alias && p.alias === todo.project));
}
