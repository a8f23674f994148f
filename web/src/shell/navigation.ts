import {
  Bot,
  Brain,
  ChartNoAxesCombined,
  Fish,
  FolderCog,
  LayoutDashboard,
  ListTodo,
  Settings2,
  ShieldCheck,
  Sparkles,
  Timer,
  Users,
  type LucideIcon,
} from "lucide-react";
import type { Snapshot } from "../api/types";

export type PageId =
  | "overview"
  | "projects"
  | "progress"
  | "todos"
  | "usage"
  | "approvals"
  | "personas"
  | "skills"
  | "agents"
  | "assistant"
  | "settings";

export interface NavItem {
  page: PageId;
  label: string;
  icon: LucideIcon;
  count?: (s: Snapshot | null) => number;
  hot?: boolean;
}
export interface NavGroup {
  label?: string;
  items: NavItem[];
  sub?: { label: string; icon: LucideIcon; items: NavItem[] };
  divider?: boolean;
}

export const openTodoCount = (s: Snapshot | null) => (s?.todos ?? []).filter((t) => t.status !== "done").length;

export const navigationGroups: NavGroup[] = [
  { items: [{ page: "overview", label: "总览", icon: LayoutDashboard }] },
  {
    label: "项目",
    items: [
      { page: "projects", label: "项目", icon: FolderCog },
      { page: "progress", label: "进度", icon: ChartNoAxesCombined },
      { page: "todos", label: "待办", icon: ListTodo, count: openTodoCount },
      { page: "usage", label: "用量与耗时", icon: Timer },
      { page: "approvals", label: "审批", icon: ShieldCheck, count: (s) => s?.stats?.pendingProposals ?? 0, hot: true },
    ],
    sub: {
      label: "记忆与技能",
      icon: Brain,
      items: [
        { page: "personas", label: "人设池", icon: Users },
        { page: "skills", label: "技能库", icon: Fish },
      ],
    },
  },
  {
    label: "Agent",
    items: [
      { page: "agents", label: "检测", icon: Bot },
      { page: "assistant", label: "AI 助手", icon: Sparkles },
    ],
  },
  { divider: true, items: [{ page: "settings", label: "设置", icon: Settings2 }] },
];

export const pageTitles: Record<PageId, [string, string]> = {
  overview: ["总览", "项目、待办与今天的进展"],
  progress: ["进度", "项目变更记录与 Git 提交节点"],
  todos: ["待办", "执行、派发与任务级人设"],
  usage: ["用量与耗时", "按项目累计 Token、Agent 拆分与待办周期"],
  approvals: ["审批", "提交建议与受控执行"],
  agents: ["Agent 检测", "本机 Agent、指令目标与最近会话"],
  personas: ["人设池", "人设池、文件与 Agent 分配"],
  skills: ["技能库", "技能文件与调用方式"],
  assistant: ["AI 助手", "对话、管理项目与执行任务"],
  projects: ["项目", "契约、注入与安全守卫"],
  settings: ["设置", "左侧选择设置项，右侧直接编辑"],
};

export function contentClass(page: PageId): string {
  const c = ["content"];
  if (page === "assistant") c.push("content-fixed");
  if (page === "progress") c.push("content-progress");
  if (["skills", "agents", "settings", "usage", "overview"].includes(page)) c.push("content-page");
  if (page === "usage") c.push("content-usage");
  if (page === "overview") c.push("content-overview");
  return c.join(" ");
}
